#pragma once

#include <QString>
#include <QtGlobal>

// Sizes as an operator reads them, in binary units named as such ("1.50 GiB").
namespace ByteSize {

// "999 bytes", "1.50 KiB", "190.02 MiB", "1.50 GiB", "2.00 TiB"
QString text(quint64 bytes);

// The same with the exact count: "190.02 MiB (199,252,307 bytes)".
QString withBytes(quint64 bytes);

}

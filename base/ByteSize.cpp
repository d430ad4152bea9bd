#include "base/ByteSize.h"

#include <QLocale>

namespace ByteSize {

QString text(quint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QString("%1 bytes").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString("%1 %2").arg(value, 0, 'f', 2).arg(units[unit]);
}

QString withBytes(quint64 bytes)
{
    if (bytes < 1024)
        return text(bytes);
    return QString("%1 (%2 bytes)").arg(text(bytes), QLocale(QLocale::English, QLocale::UnitedStates).toString(bytes));
}

}

/*
 * Formats byte counts for display. Counts below 1024 come out as a translated number of bytes.
 * Larger counts are divided by 1024 up to TiB and shown with two decimals in the locale's
 * separator. withBytes appends the exact count, grouped.
 */
#include "base/ByteSize.h"

#include <QCoreApplication>
#include <QLocale>

namespace ByteSize {

namespace {

// The locale's numbers; the C locale (no locale at all) reads as American English.
QLocale numbers()
{
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

}

QString text(quint64 bytes)
{
    static const char *const units[] = {QT_TRANSLATE_NOOP("ByteSize", "KiB"), QT_TRANSLATE_NOOP("ByteSize", "MiB"),
                                        QT_TRANSLATE_NOOP("ByteSize", "GiB"), QT_TRANSLATE_NOOP("ByteSize", "TiB")};
    if (bytes < 1024)
        return QCoreApplication::translate("ByteSize", "%1 bytes").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    // For example, 1,610,612,736 bytes gives 1,572,864 KiB, then 1,536 MiB, then 1.5 GiB, shown as
    // "1.50 GiB". The loop stops at TiB, so larger sizes stay in TiB.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // The locale's decimal separator, no grouping: "1.50 GiB", "1,50 Gio".
    QLocale locale = numbers();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return QString("%1 %2").arg(locale.toString(value, 'f', 2), QCoreApplication::translate("ByteSize", units[unit]));
}

QString withBytes(quint64 bytes)
{
    if (bytes < 1024)
        return text(bytes);
    return QCoreApplication::translate("ByteSize", "%1 (%2 bytes)").arg(text(bytes), numbers().toString(bytes));
}

}

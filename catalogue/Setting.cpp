/*
 * Keeps every setting as a string key and value in memory, filled from the catalogue when
 * instance() first creates the object. set() changes memory only; save() or write() replaces all
 * stored rows in one transaction and emits changed() after the commit. A failed commit throws, and
 * save() reports it through WindowCall::guard.
 */
#include "catalogue/Setting.h"

#include "base/WindowCall.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/DatabaseTransaction.h"

#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

Setting *Setting::instance()
{
    static Setting *singleton = nullptr;
    if (!singleton)
        singleton = new Setting();
    return singleton;
}

Setting::Setting()
{
    load();
    // An empty table means a fresh catalogue: the defaults are stored at once. Here write() is not
    // guarded, so its exception leaves the constructor.
    if (m_values.isEmpty()) {
        m_values.insert("download_speed", "0");
        m_values.insert("download_paused", "0");
        write();
    }
}

void Setting::load()
{
    QSqlQuery query = DatabaseManager::instance()->getSettingsQuery();
    while (query.next())
        m_values.insert(query.value(0).toString(), query.value(1).toString());
}

void Setting::set(const QString &key, const QString &value)
{
    m_values.insert(key, value);
}

QString Setting::get(const QString &key)
{
    return m_values.value(key);
}

void Setting::save()
{
    WindowCall::guard("[Setting] save failed:", QT_TRANSLATE_NOOP("WindowCall", "The settings could not be saved."), [this] { write(); });
}

void Setting::write()
{
    DatabaseManager *database = DatabaseManager::instance();
    DatabaseTransaction transaction(database);
    // Rows are cleared before reinserting so that no key is stored twice.
    database->truncateSettings();
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        database->insertSetting(it.key(), it.value());
    if (!transaction.commit())
        throw std::runtime_error("Unable to save settings");
    emit changed();
}

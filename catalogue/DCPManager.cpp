/*
 * Keeps the catalogue of DCPs with their reels and assets, and answers lookups by uuid. On first
 * use it builds every object from one joined database query and keeps the DCPs whose folder still
 * exists. It also derives the filtered list on show and the download order, and opens packages
 * once a login has given it a decoding key. Every DCP added or removed goes through the index
 * methods, then updateShownDcps, then the change signals, so the lists, the maps and the shown
 * list stay in step.
 */
#include "catalogue/DCPManager.h"

#include "base/UserInteraction.h"
#include "base/WindowCall.h"
#include "catalogue/DCP.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/DcpQueryRows.h"
#include "catalogue/Reel.h"
#include "catalogue/Setting.h"
#include "download/Asset.h"
#include "download/FileManager.h"
#include "import/DCPXMLReader.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QQmlEngine>
#include <QVariant>

#include <algorithm>
#include <stdexcept>

// Built on the first call only. Setting C++ ownership keeps the QML engine from deleting the
// singleton or its shown list when it collects its own objects. The download queue is rebuilt only
// when loading kept at least one DCP.
DCPManager *DCPManager::instance()
{
    static DCPManager *singleton = nullptr;
    if (!singleton) {
        singleton = new DCPManager();
        QQmlEngine::setObjectOwnership(singleton, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(singleton->dcpList(), QQmlEngine::CppOwnership);
        if (singleton->loadDCPs())
            singleton->rebuildDownloadQueue();
    }
    return singleton;
}

DCPManager::DCPManager() = default;

// Each result row is one link of an asset to a reel, with that DCP's, reel's and asset's columns
// joined on. Returns true when at least one DCP is kept.
bool DCPManager::loadDCPs()
{
    // Hashes: these maps only find objects again while the rows are read. Assets need no
    // map: the statement orders the rows by DCP row and asset row, so every row of one
    // asset follows the one before.
    QHash<QString, Reel *> reels;
    QHash<QString, DCP *> dcps;
    QList<DCP *> order;

    // Column positions are looked up once by name, so each row below is read by index.
    const std::unique_ptr<DcpQueryRows> rows = DatabaseManager::instance()->getDCPRows();
    DcpQueryRows &query = *rows;
    const int dcpUuidColumn = query.column("dcp_uuid");
    const int dcpTitleColumn = query.column("dcp_title");
    const int dcpFriendlyTitleColumn = query.column("dcp_friendly_title");
    const int dcpImageUrlColumn = query.column("dcp_image_url");
    const int dcpDownloadPathColumn = query.column("dcp_download_path");
    const int dcpUserUuidColumn = query.column("dcp_user_uuid");
    const int dcpCampaignColumn = query.column("dcp_campaign_dcp_id");
    const int reelUuidColumn = query.column("reel_uuid");
    const int reelNumberColumn = query.column("reel_reel_number");
    const int assetUuidColumn = query.column("asset_uuid");
    const int assetHashColumn = query.column("asset_hash");
    const int assetSizeColumn = query.column("asset_size");
    const int assetTypeColumn = query.column("asset_type");
    const int assetFileNameColumn = query.column("asset_original_filename");
    const int assetDirectoryColumn = query.column("asset_directory_path");
    const int assetUrlColumn = query.column("asset_download_url");
    const int assetStartedColumn = query.column("asset_download_started");
    const int assetFinishedColumn = query.column("asset_download_finished");
    const int assetChecksummedColumn = query.column("asset_download_checksummed");
    const int assetCorruptedColumn = query.column("asset_download_corrupted");
    const int assetAttemptsColumn = query.column("asset_download_attempts");
    const int dcpDbIdColumn = query.column("dcp_db_id");
    const int reelDbIdColumn = query.column("reel_db_id");

    // Consecutive rows mostly name the objects of the row before, which then need no lookup.
    DCP *dcp = nullptr;
    Reel *reel = nullptr;
    Asset *asset = nullptr;
    // Empty, not null: what text() makes of an empty column.
    QString assetType("");
    QString assetDirectory("");
    while (query.next()) {
        // A link row whose asset, reel or DCP row is gone joins to NULLs; building objects
        // from them would put empty uuids into the catalogue.
        if (query.isNull(dcpDbIdColumn) || query.isNull(reelDbIdColumn) || query.isNull(assetUuidColumn)) {
            qDebug() << "[DCPManager] Skipping a link row without its dcp, reel or asset row";
            continue;
        }
        // A DCP met again after rows of other DCPs is found in the map, not made twice; only a
        // uuid that is new to the map builds a DCP.
        const bool sameDcp = dcp && query.textEquals(dcpUuidColumn, dcp->uuid());
        if (!sameDcp) {
            const QString dcpUuid = query.text(dcpUuidColumn);
            dcp = dcps.value(dcpUuid, nullptr);
            if (!dcp) {
                dcp = new DCP(dcpUuid, query.text(dcpTitleColumn), query.text(dcpImageUrlColumn),
                              query.text(dcpDownloadPathColumn));
                dcp->setDbId(query.toUInt(dcpDbIdColumn));
                dcp->setUserUuid(query.text(dcpUserUuidColumn));
                dcp->setCampaignDcpId(query.toULongLong(dcpCampaignColumn));
                dcp->setFriendlyTitle(query.text(dcpFriendlyTitleColumn));
                dcps.insert(dcpUuid, dcp);
                order.append(dcp);
            }
        }

        // An asset is reused only within the same DCP, so one asset uuid under two DCPs becomes
        // two Asset objects, matching the asset and DCP pair of AssetKey. For example, rows
        // (D1,A1,R1) and (D1,A1,R2) share one asset, while (D2,A1,R3) builds another.
        const bool sameAsset = sameDcp && asset && query.textEquals(assetUuidColumn, asset->uuid());
        if (!sameAsset) {
            // A catalogue holds a handful of asset types and folders: the asset before mostly
            // has the same, and its text is shared instead of made again.
            if (!query.textEquals(assetTypeColumn, assetType))
                assetType = query.text(assetTypeColumn);
            if (!query.textEquals(assetDirectoryColumn, assetDirectory))
                assetDirectory = query.text(assetDirectoryColumn);
            asset = new Asset(query.text(assetUuidColumn), query.text(assetHashColumn),
                              query.toULongLong(assetSizeColumn), assetType,
                              query.text(assetFileNameColumn), query.text(assetUrlColumn));
            asset->setDirectoryPath(assetDirectory);
            asset->setDownloadStarted(query.toBool(assetStartedColumn));
            asset->setDownloadFinished(query.toBool(assetFinishedColumn));
            asset->setDownloadChecksummed(query.toBool(assetChecksummedColumn));
            asset->setDownloadCorrupted(query.toBool(assetCorruptedColumn));
            asset->setDownloadAttempts(query.toUInt(assetAttemptsColumn));
        }

        // Unlike assets, reels are found by their uuid alone, across every DCP of the query.
        const bool sameReel = reel && query.textEquals(reelUuidColumn, reel->uuid());
        if (!sameReel) {
            const QString reelUuid = query.text(reelUuidColumn);
            reel = reels.value(reelUuid, nullptr);
            if (!reel) {
                reel = new Reel(reelUuid, query.toUInt(reelNumberColumn));
                reel->setDbId(query.toUInt(reelDbIdColumn));
                reels.insert(reelUuid, reel);
            }
        }

        asset->addReel(reel);
        asset->setDcp(dcp);
        reel->addAsset(asset);
        reel->setDCP(dcp);
        // The row before already linked this reel or this asset to this DCP.
        if (!(sameDcp && sameReel) && !dcp->getReel(reel->uuid()))
            dcp->addReel(reel);
        if (!sameAsset && !dcp->getAsset(asset->uuid()))
            dcp->addAsset(asset);
    }

    if (!query.errorText().isEmpty())
        qDebug() << "[DatabaseManager] Unable to run DCP query: " << query.errorText();

    // Kept DCPs are indexed in the order their first row came. A DCP whose folder, download path
    // plus "/" plus title, is gone has its rows removed and its objects deleted, and is never
    // indexed.
    bool kept = false;
    for (DCP *dcp : qAsConst(order)) {
        const QString path = dcp->downloadPath() + "/" + dcp->title();
        if (QDir(path).exists()) {
            // The shown list is worked out once, after the last one: for each DCP it would
            // compare the whole list again.
            indexDCP(dcp);
            kept = true;
        } else {
            qDebug() << "[DCPManager] Warning: loadDCPs() removing dcp" << path;
            DatabaseManager::instance()->removeDCP(dcp);
            deleteDCP(dcp);
        }
    }
    // With no DCP kept, the lists stay empty and no signal is sent.
    if (kept) {
        updateShownDcps();
        emit dcpsChanged();
        emit catalogueChanged();
    }
    return kept;
}

// Only emits downloadsChanged; the queue is built by whoever listens.
void DCPManager::rebuildDownloadQueue()
{
    emit downloadsChanged();
}

void DCPManager::noteFreshLinks(DCP *dcp)
{
    emit freshLinksArrived(dcp);
}

// Deletes the DCP's assets and reels, then the DCP itself, without touching the manager's lists or
// maps. A DCP that was indexed needs removeDCPFromIndex first, or those lists keep deleted
// pointers.
void DCPManager::deleteDCP(DCP *dcp)
{
    for (Asset *asset : dcp->getAssets())
        delete asset;
    for (Reel *reel : dcp->getReels())
        delete reel;
    delete dcp;
}

// Lists a new DCP and refreshes the shown list at once, unlike loadDCPs, which refreshes once at
// the end.
void DCPManager::addDCP(DCP *dcp)
{
    indexDCP(dcp);
    updateShownDcps();
    emit dcpsChanged();
    emit catalogueChanged();
}

// Throws runtime_error when the folder can neither be found nor made, before anything is appended,
// so a failing DCP leaves every list unchanged.
void DCPManager::indexDCP(DCP *dcp)
{
    const QString path = dcp->downloadPath() + "/" + dcp->title();
    if (!FileManager::dirExists(path) && !FileManager::makePath(path)) {
        qDebug() << "[DcpManager] Unable to create directory for the DCP: " << path;
        throw std::runtime_error("Unable to create directory for the DCP");
    }
    m_dcps.append(dcp);
    m_dcpIndex.insert(dcp->uuid(), dcp);
    for (Asset *asset : dcp->getAssets())
        addAssetToIndex(asset);
    for (Reel *reel : dcp->getReels())
        addReelToIndex(reel);
}

// The uuids saved in "download_order" come first, in saved order, with unknown and repeated uuids
// skipped. Every other DCP follows by ascending dbId. Example: a setting of "C A X" with A=1, B=3,
// C=2 and E=4 gives C, A, B, E; X names no DCP and is dropped.
QList<DCP *> DCPManager::downloadOrder() const
{
    QList<DCP *> order;
    const QStringList first = Setting::instance()->get("download_order").split(' ', Qt::SkipEmptyParts);
    for (const QString &uuid : first)
        if (DCP *dcp = getDCP(uuid))
            if (!order.contains(dcp))
                order.append(dcp);
    QList<DCP *> rest;
    for (DCP *dcp : m_dcps)
        if (!order.contains(dcp))
            rest.append(dcp);
    // Rows are stored as packages are opened, each package's DCPs in its order.
    std::stable_sort(rest.begin(), rest.end(), [](const DCP *a, const DCP *b) { return a->dbId() < b->dbId(); });
    return order + rest;
}

// Example: with "B A C" saved, putting A first writes "A B C". Uuids of DCPs no longer in the
// catalogue are left out of the new value.
void DCPManager::putFirstInDownloads(DCP *dcp)
{
    QStringList first{dcp->uuid()};
    for (const QString &uuid : Setting::instance()->get("download_order").split(' ', Qt::SkipEmptyParts))
        if (getDCP(uuid) && !first.contains(uuid))
            first.append(uuid);
    // Saved by the caller, with what else the operator's start changes.
    Setting::instance()->set("download_order", first.join(' '));
}

// An empty filter passes every DCP, and so does a DCP whose dbId is 0. Otherwise the text is
// matched inside the title or the friendly title, ignoring case.
bool DCPManager::matchesFilter(const DCP *dcp) const
{
    return m_searchFilter.isEmpty() || dcp->dbId() == 0 || dcp->title().contains(m_searchFilter, Qt::CaseInsensitive)
        || dcp->friendlyTitle().contains(m_searchFilter, Qt::CaseInsensitive);
}

// Keeps the order of m_dcps, so a sort shows up here only after this runs.
void DCPManager::updateShownDcps()
{
    QList<DCP *> shown;
    for (DCP *dcp : qAsConst(m_dcps)) {
        if (matchesFilter(dcp))
            shown.append(dcp);
    }
    m_shownDcps.show(shown);
}

DCP *DCPManager::getDCP(const QString &dcpUuid) const
{
    return m_dcpIndex.value(dcpUuid, nullptr);
}

Reel *DCPManager::getReel(const QString &reelUuid) const
{
    return m_reelIndex.value(reelUuid, nullptr);
}

// Assets are keyed by their own uuid and their DCP's uuid, since one asset uuid can stand for
// separate objects in different DCPs.
Asset *DCPManager::getAsset(const QString &assetUuid, const QString &dcpUuid) const
{
    return m_assetIndex.value(AssetKey(assetUuid, dcpUuid), nullptr);
}

void DCPManager::addReelToIndex(Reel *reel)
{
    m_reels.append(reel);
    m_reelIndex.insert(reel->uuid(), reel);
}

void DCPManager::addAssetToIndex(Asset *asset)
{
    // A new DCP's assets are indexed when they are stored and again when the DCP is
    // listed; the list holds each asset once.
    const AssetKey key = assetKey(asset);
    Asset *&slot = m_assetIndex[key];
    if (slot == asset)
        return;
    // A different object under the same key is dropped from the list as well, so the list and the
    // map hold the same assets.
    if (slot)
        m_assets.removeAll(slot);
    slot = asset;
    m_assets.append(asset);
}

void DCPManager::removeReelFromIndex(Reel *reel)
{
    m_reels.removeAll(reel);
    m_reelIndex.remove(reel->uuid());
}

void DCPManager::removeAssetFromIndex(Asset *asset)
{
    m_assets.removeAll(asset);
    m_assetIndex.remove(assetKey(asset));
}

// Only unlists the DCP, its reels and its assets; deleting them is left to deleteDCP.
// filterChanged is sent as well, since the shown list can shrink.
void DCPManager::removeDCPFromIndex(DCP *dcp)
{
    for (Reel *reel : dcp->getReels())
        removeReelFromIndex(reel);
    for (Asset *asset : dcp->getAssets())
        removeAssetFromIndex(asset);
    m_dcps.removeAll(dcp);
    m_dcpIndex.remove(dcp->uuid());
    updateShownDcps();
    emit dcpsChanged();
    emit filterChanged();
    emit catalogueChanged();
}

// Runs inside WindowCall::guard with a log prefix and a translatable message. Once logged in, the
// package is imported directly. Without a login, an empty path returns at once, and otherwise the
// login must succeed first.
void DCPManager::loadDCPFromFile(const QString &path)
{
    WindowCall::guard("[DCPManager] loadDCPFromFile failed:", QT_TRANSLATE_NOOP("WindowCall", "The package could not be loaded."),
                      [&] {
                          // Without a login, nothing chosen means nothing to log in for.
                          if (!isLoggedIn() && (path.isEmpty() || !logInForPackage(path)))
                              return;
                          importPackage(path);
                      });
}

// On success, the key is kept for importPackage and the login request is cleared. On failure, the
// operator is told why, nothing is stored, and false is returned.
bool DCPManager::logInForPackage(const QString &path)
{
    if (isLoggedIn())
        return true;
    qDebug() << "[DCPManager] Opening a package needs a login:" << path;
    // The request runs the login while this call waits; keep it alive until it returns.
    const LoginRequest request = m_loginRequest;
    QString key;
    if (!request(&key)) {
        qDebug() << "[DCPManager] No login; the package was not opened:" << path;
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        message.title = tr("Tolvane Downloader");
        message.text = tr("The package was not opened: opening a package needs a login to Tarn.");
        message.informativeText = tr("The downloads already in the catalogue go on. Please open the package again "
                                     "when you can log in.");
        message.buttons = UserInteraction::Ok;
        UserInteraction::current()->showMessage(message);
        return false;
    }
    m_decodingKey = key;
    m_loginRequest = nullptr;
    return true;
}

// The key is checked before the path, so an empty path still throws when there is no key.
void DCPManager::importPackage(const QString &path)
{
    if (m_decodingKey.isEmpty())
        throw std::runtime_error("Can not load DCP when decoding key is empty");
    if (path.isEmpty())
        return;
    DCPXMLReader reader(m_decodingKey);
    reader.loadPackage(path);
}

// "date" puts the highest dbId first with std::sort, so DCPs with equal dbIds have no set order.
// Any key other than "date" or "name" returns before the shown list is refreshed, and no signal is
// sent.
void DCPManager::sortDCPsBy(const QString &key)
{
    WindowCall::guard("[DCPManager] sortDCPsBy failed:", QT_TRANSLATE_NOOP("WindowCall", "The DCPs could not be sorted."), [&] {
        if (key == "date") {
            std::sort(m_dcps.begin(), m_dcps.end(), [](const DCP *a, const DCP *b) { return a->dbId() > b->dbId(); });
        } else if (key == "name") {
            // By the title the cards show, ignoring case; equal titles keep their order.
            std::stable_sort(m_dcps.begin(), m_dcps.end(), [](const DCP *a, const DCP *b) {
                return a->friendlyTitle().compare(b->friendlyTitle(), Qt::CaseInsensitive) < 0;
            });
        } else {
            return;
        }
        updateShownDcps();
        emit dcpsChanged();
    });
}

// The text is trimmed before it is stored, so "  Dune " filters the same as "Dune", and text of
// spaces alone clears the filter.
void DCPManager::setSearchFilter(const QString &text)
{
    WindowCall::guard("[DCPManager] setSearchFilter failed:", QT_TRANSLATE_NOOP("WindowCall", "The search could not be applied."), [&] {
        m_searchFilter = text.trimmed();
        updateShownDcps();
        emit dcpsChanged();
        emit filterChanged();
    });
}

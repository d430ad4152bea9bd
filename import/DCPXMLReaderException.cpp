/*
 * Builds the errors that package import raises. Each named factory pairs an explanation with a
 * yes/no question and a portal page for the user to open. The constructor also keeps the
 * explanation as UTF-8 bytes in m_what. QT_TRANSLATE_NOOP only marks the texts for extraction
 * under the DCPXMLReaderException context, so the object holds the source wording, and it is
 * translated where it is shown.
 */
#include "import/DCPXMLReaderException.h"

#include "base/PortalHosts.h"

#include <QtGlobal>

namespace {
// Shared by every factory that sends the user back to the portal's root page. softwareOutdated
// asks its own question instead.
const char redownloadQuestion[] = QT_TRANSLATE_NOOP("DCPXMLReaderException", "Would you like to redownload the file now?");
}

DCPXMLReaderException::DCPXMLReaderException(const QString &explanation, const QString &question, const QUrl &url)
    : m_explanation(explanation)
    , m_question(question)
    , m_url(url)
    , m_what(explanation.toUtf8())
{
}

// Each factory returns a fresh object by value, so the caller throws it or shows its texts without
// sharing state with other errors.
DCPXMLReaderException DCPXMLReaderException::decodeFailed()
{
    return DCPXMLReaderException(QT_TRANSLATE_NOOP("DCPXMLReaderException", "Could not decode the content of ORVDCP file. File might be damaged or its content "
                                 "missing. Please redownload the file from Tarn."),
                                 redownloadQuestion, PortalHosts::portalUrl("/"));
}

DCPXMLReaderException DCPXMLReaderException::packageOutdated()
{
    return DCPXMLReaderException(QT_TRANSLATE_NOOP("DCPXMLReaderException", "Your ORVDCP file is out of date. Unfortunately an update is required in order to "
                                 "load this DCP."),
                                 redownloadQuestion, PortalHosts::portalUrl("/"));
}

// The only factory that points at the portal's /updates page rather than its root, because the
// cure here is new software, not a new package.
DCPXMLReaderException DCPXMLReaderException::softwareOutdated()
{
    return DCPXMLReaderException(QT_TRANSLATE_NOOP("DCPXMLReaderException", "Your software is out of date. Unfortunately an update is required in order to load "
                                 "the DCP."),
                                 QT_TRANSLATE_NOOP("DCPXMLReaderException", "Would you like to download new version?"), PortalHosts::portalUrl("/updates"));
}

DCPXMLReaderException DCPXMLReaderException::dataMissing()
{
    return DCPXMLReaderException(QT_TRANSLATE_NOOP("DCPXMLReaderException", "Main data in the ORVDCP missing. File might be damaged. Please redownload the file "
                                 "from Tarn."),
                                 redownloadQuestion, PortalHosts::portalUrl("/"));
}

DCPXMLReaderException DCPXMLReaderException::noReels()
{
    return DCPXMLReaderException(QT_TRANSLATE_NOOP("DCPXMLReaderException", "No reels detected in ORVDCP file. Select at least one reel to download. Please "
                                 "redownload the file from Tarn."),
                                 redownloadQuestion, PortalHosts::portalUrl("/"));
}

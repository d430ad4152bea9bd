/*
 * Tests the package reader's standalone functions, with no files or network involved. It covers
 * the encryption round trip through DCPXMLReader::decryptPackage, key derivation in cipherKey, the
 * lenient JSON number readers, base64 document decoding, file and folder name checks, and the
 * ASSETMAP, CPL and PKL parsers. Each data-driven test pairs a _data slot that fills rows with a
 * slot that fetches and checks them. Slots that check log lines first take a snapshot of
 * TestSupport::readLog() and then search only the bytes appended after it. The map filled by
 * parseAssetMap feeds parsePackingList, which takes asset file names from it.
 */
#include "ImportFixtures.h"

#include "import/DCPXMLReader.h"
#include "import/PackageDocuments.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace PackageDocuments;

// The pure half of the package reader: cipher, JSON values, names and the three parsers.
class TestPackageDocuments : public QObject
{
    Q_OBJECT

private slots:
    // Log capture starts before any slot runs, because several slots search TestSupport::readLog()
    // for the [DCPXMLReader] lines the parsers write.
    void initTestCase()
    {
        TestSupport::captureLog();
    }

    // The sizes sit around the 16-byte block: 1 is shorter than a block and 16 is exactly one.
    // 1001 leaves 9 bytes after the last full block (62 × 16 = 992), and 300000 spans many blocks.
    void decryptsWhatThePackToolEncrypts_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("one byte") << 1;
        QTest::newRow("one block") << 16;
        QTest::newRow("odd") << 1001;
        QTest::newRow("large") << 300000;
    }

    void decryptsWhatThePackToolEncrypts()
    {
        QFETCH(int, size);
        QByteArray plain(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            plain[i] = char((i * 7 + size) & 0xFF);
        QByteArray file;
        // encryptPackage gets the whole UTF-8 key text while decryptPackage gets cipherKey's
        // result. The round trip only works if both end up with the same 32 bytes, which the key
        // comparison below pins down.
        QVERIFY(encryptPackage(Fixtures::decodingKey().toUtf8(), plain, file));
        // The package is the plain size plus one 16-byte block, the IV, with no padding: 1001
        // bytes become 1017.
        QCOMPARE(file.size(), size + 16);
        const QByteArray key = cipherKey(Fixtures::decodingKey());
        QCOMPARE(key, Fixtures::decodingKey().toUtf8().left(32));
        // Decryption takes the leading block as the IV and returns exactly size bytes, so an odd
        // length such as 1001 comes back without trailing padding.
        QCOMPARE(DCPXMLReader::decryptPackage(key, file), plain);
        // Another key gives other bytes of the same length.
        const QByteArray other = cipherKey("another-key-0123456789abcdef0123456789");
        const QByteArray wrong = DCPXMLReader::decryptPackage(other, file);
        // A wrong key is not reported: decryptPackage still returns plain.size() bytes, so the
        // length alone never tells a caller that the key was wrong.
        QCOMPARE(wrong.size(), plain.size());
        // The IV is drawn anew for each package: a single byte of another key's output is
        // the plain byte by chance once in 256 packages; a whole block never is.
        if (size >= 16)
            QVERIFY(wrong != plain);
    }

    void shortFilesGiveNothing()
    {
        const QByteArray key = cipherKey(Fixtures::decodingKey());
        // An empty input and a 16-byte input, which holds only the IV, both decrypt to nothing; 17
        // bytes leave one byte of payload.
        QVERIFY(decrypt(key, QByteArray()).isEmpty());
        QVERIFY(decrypt(key, QByteArray(16, 'x')).isEmpty());
        QCOMPARE(decrypt(key, QByteArray(17, 'x')).size(), 1);
        // A 31-byte key is too short and gives an empty result however long the data is, the same
        // length rule cipherKey applies.
        QVERIFY(decrypt(QByteArray(31, 'k'), QByteArray(40, 'x')).isEmpty());
    }

    // cipherKey counts UTF-8 bytes, not characters: it needs at least 32 and returns the first 32.
    // It refuses a key with a zero byte among those 32, while a zero byte beyond them is cut off
    // with the tail.
    void cipherKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("key");
        const QString k32 = "0123456789abcdef0123456789abcdef";
        QTest::newRow("exactly 32") << k32 << k32.toUtf8();
        QTest::newRow("longer") << k32 + "tail" << k32.toUtf8();
        QTest::newRow("31 bytes") << k32.left(31) << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
        // The zero byte sits at index 10, inside the first 32 bytes, so the whole key is refused;
        // in the next row it sits at index 32 and is simply dropped.
        QTest::newRow("zero byte at 10") << k32.left(10) + QChar(0) + k32 << QByteArray();
        QTest::newRow("zero byte after 32") << k32 + QChar(0) + "x" << k32.toUtf8();
        // 16 two-byte letters are 32 bytes.
        QTest::newRow("non-ASCII counts bytes") << QString(16, QChar(0x00E9)) << QString(16, QChar(0x00E9)).toUtf8();
        // 15 letters of two bytes each make 30 bytes, below the 32 needed.
        QTest::newRow("15 non-ASCII letters") << QString(15, QChar(0x00E9)) << QByteArray();
    }

    void cipherKeys()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, key);
        QCOMPARE(cipherKey(text), key);
    }

    // readVersion gives 0 for fractions, text and values beyond an int. readProjectSize and
    // readCampaignDcpId round 12.5 to 13 and clamp to the qint64 range, and only readProjectSize
    // also parses numeric text.
    void jsonValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("version");
        QTest::addColumn<qint64>("projectSize");
        QTest::addColumn<qint64>("campaign");
        QTest::newRow("integer") << QJsonValue(20170613) << 20170613 << qint64(20170613) << qint64(20170613);
        QTest::newRow("fraction") << QJsonValue(12.5) << 0 << qint64(13) << qint64(13);
        QTest::newRow("negative") << QJsonValue(-1) << -1 << qint64(-1) << qint64(-1);
        // Only readProjectSize converts "1001"; the other two give 0, as all three do for
        // non-numeric text, a bool or a missing value.
        QTest::newRow("numeric text") << QJsonValue("1001") << 0 << qint64(1001) << qint64(0);
        QTest::newRow("other text") << QJsonValue("abc") << 0 << qint64(0) << qint64(0);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0 << qint64(0) << qint64(0);
        QTest::newRow("bool") << QJsonValue(true) << 0 << qint64(0) << qint64(0);
        // 2^40 is 1099511627776, beyond an int, so readVersion gives 0 while the 64-bit readers
        // keep it exactly.
        QTest::newRow("above 2^32") << QJsonValue(double(qint64(1) << 40)) << 0 << (qint64(1) << 40)
                                    << (qint64(1) << 40);
        // 1e300 is far past qint64; both 64-bit readers saturate at
        // std::numeric_limits<qint64>::max() rather than wrapping or returning 0.
        QTest::newRow("huge") << QJsonValue(1e300) << 0 << std::numeric_limits<qint64>::max()
                              << std::numeric_limits<qint64>::max();
    }

    void jsonValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, version);
        QFETCH(qint64, projectSize);
        QFETCH(qint64, campaign);
        // All three readers see the same value in each row, so one row records how each of them
        // treats that JSON type.
        QCOMPARE(readVersion(value), version);
        QCOMPARE(readProjectSize(value), projectSize);
        QCOMPARE(readCampaignDcpId(value), campaign);
    }

    void documentsDecode()
    {
        // CRLF line ends plus a two-byte and a three-byte UTF-8 character show that decodeDocument
        // returns the original bytes unchanged.
        const QByteArray text = QString::fromUtf8("<?xml?>\r\n<a>é東</a>\r\n").toUtf8();
        QCOMPARE(decodeDocument(QString::fromLatin1(text.toBase64())), text);
        // Characters outside the alphabet are skipped; a zero byte ends the document.
        QString broken = QString::fromLatin1(text.toBase64());
        // A newline, a space and '!' go in after the first four base64 characters, on a group
        // boundary; all three are skipped and the decoded bytes are unchanged.
        broken.insert(4, "\n !");
        QCOMPARE(decodeDocument(broken), text);
        // Bytes after the encoded zero byte, here "tail", are not returned.
        QCOMPARE(decodeDocument(QString::fromLatin1((text + QByteArray(1, '\0') + "tail").toBase64())), text);
        // A JSON value that is not a string decodes to an empty array.
        QVERIFY(decodeDocument(QJsonValue(42)).isEmpty());
        // documentText drops a leading UTF-8 byte order mark before turning the bytes into text.
        QCOMPARE(documentText("\xEF\xBB\xBF<a/>"), QString("<a/>"));
    }

    // isSafeFileName accepts one path component, while isSafeSubFolder also accepts several joined
    // by '/', so "a/b" is the only row where they differ. Both refuse empty names, '.' and '..'
    // components, a leading or trailing '/', backslashes, drive letters, control characters and
    // zero characters. Both pass inner dots, a leading dot, spaces and non-ASCII letters.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safeFile");
        QTest::addColumn<bool>("safeFolder");
        QTest::newRow("plain") << "CPL_1.xml" << true << true;
        QTest::newRow("spaces") << "My Feature 2D" << true << true;
        QTest::newRow("non-ASCII") << QString::fromUtf8("Café 東京 Ä") << true << true;
        QTest::newRow("leading dot") << ".hidden" << true << true;
        QTest::newRow("dots inside") << "a..b" << true << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("dot") << "." << false << false;
        QTest::newRow("dot-dot") << ".." << false << false;
        QTest::newRow("climbing") << "../x" << false << false;
        QTest::newRow("nested") << "a/b" << false << true;
        QTest::newRow("nested climbing") << "a/../../b" << false << false;
        QTest::newRow("absolute") << "/etc" << false << false;
        QTest::newRow("trailing slash") << "a/" << false << false;
        QTest::newRow("backslash") << "a\\b" << false << false;
        QTest::newRow("drive") << "C:" << false << false;
        QTest::newRow("drive path") << "C:/Windows" << false << false;
        QTest::newRow("control") << QString("a") + QChar(0x0A) + "b" << false << false;
        QTest::newRow("zero") << QString("a") + QChar(0) << false << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, safeFile);
        QFETCH(bool, safeFolder);
        QCOMPARE(isSafeFileName(name), safeFile);
        QCOMPARE(isSafeSubFolder(name), safeFolder);
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "Feature 2D" << "Feature 2D";
        QTest::newRow("colon") << "Film: The Sequel" << "Film_ The Sequel";
        QTest::newRow("slash") << "AC/DC Live" << "AC_DC Live";
        QTest::newRow("URL") << "http://a.b/c?d" << "http___a.b_c_d";
        QTest::newRow("all refused") << "\\/:*?\"<>|" << "_________";
        QTest::newRow("control") << QString("a") + QChar(0x01) + QChar(0x1F) + QChar(0x7F) + "b" << "a___b";
        // Trailing dots and spaces are each replaced by '_' ("End.." becomes "End__") while
        // leading ones stay; a title made only of dots and spaces gives an empty string instead.
        QTest::newRow("trailing dots") << "End.." << "End__";
        QTest::newRow("trailing space") << "End " << "End_";
        QTest::newRow("dots inside") << "a..b" << "a..b";
        QTest::newRow("leading dot") << ".x" << ".x";
        QTest::newRow("leading spaces") << "  x" << "  x";
        QTest::newRow("dot-dot") << ".." << "";
        QTest::newRow("three dots") << "..." << "";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("spaces") << "   " << "";
        QTest::newRow("dots and spaces") << ". . " << "";
        QTest::newRow("empty") << "" << "";
        // "../x" keeps its dots because only the '/' is replaced, leaving a single component that
        // passes isSafeFileName.
        QTest::newRow("traversal") << "../x" << ".._x";
        // A reserved device name gets a '_' appended, with or without an extension, in lower or
        // upper case; CONSOLE and COM0 are not in that set and stay as they are.
        QTest::newRow("device") << "nul" << "nul_";
        QTest::newRow("device with extension") << "LPT1.txt" << "LPT1.txt_";
        QTest::newRow("not a device") << "CONSOLE" << "CONSOLE";
        QTest::newRow("COM0 is no device") << "COM0" << "COM0";
    }

    void folderNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, folder);
        QCOMPARE(folderNameForTitle(title), folder);
        // Each non-empty folder name must also pass isSafeFileName; empty results are skipped
        // since isSafeFileName refuses the empty name.
        if (!folder.isEmpty())
            QVERIFY(isSafeFileName(folder));
    }

    // Elements are matched by local name, so the am:, s: and axd: prefixes, the default namespaces
    // and the XML comment make no difference to what is found.
    void elementsByLocalName()
    {
        const QString assetMap = "<am:AssetMap xmlns:am=\"x\"><!-- c --><am:AssetList>"
                                 "<am:Asset><am:Id>urn:uuid:aaa</am:Id><am:ChunkList><am:Chunk><am:Path>sub/f.ttf"
                                 "</am:Path></am:Chunk></am:ChunkList></am:Asset>"
                                 "<am:Asset><am:Id>bbb</am:Id><am:ChunkList><am:Chunk><am:Path>b.mxf</am:Path>"
                                 "</am:Chunk></am:ChunkList></am:Asset></am:AssetList></am:AssetMap>";
        QMap<QString, AssetMapEntry> entries;
        QVERIFY(parseAssetMap(assetMap, entries));
        // The urn:uuid: prefix is stripped from ids ("urn:uuid:aaa" becomes "aaa"), an id without
        // it is kept, and the map is keyed by the stripped id.
        QCOMPARE(entries.keys(), (QStringList{"aaa", "bbb"}));
        QCOMPARE(entries["aaa"].chunkPaths, QStringList{"sub/f.ttf"});
        // chunkFolder returns the directory part of a chunk path, or "." when the path has no '/'.
        QCOMPARE(chunkFolder("sub/f.ttf"), QString("sub"));
        QCOMPARE(chunkFolder("b.mxf"), QString("."));

        const QString cpl = "<CompositionPlaylist xmlns=\"c\" xmlns:s=\"s\"><Id>urn:uuid:ccc</Id>"
                            "<AnnotationText>T</AnnotationText><ReelList>"
                            "<Reel><Id>r1</Id><AssetList><s:MainStereoscopicPicture><Id>p1</Id>"
                            "</s:MainStereoscopicPicture><MainSound><Id>urn:uuid:s1</Id></MainSound>"
                            "<axd:AuxData xmlns:axd=\"a\"><Id>x1</Id></axd:AuxData><MainMarkers><Id>m1</Id>"
                            "</MainMarkers></AssetList></Reel>"
                            "<Reel><Id>r2</Id><AssetList><MainPicture><Id>p2</Id></MainPicture></AssetList></Reel>"
                            "</ReelList></CompositionPlaylist>";
        Composition composition;
        QByteArray logBefore = TestSupport::readLog();
        // The CPL holds two Reel elements, yet QJsonArray{1} yields one reel and QJsonArray{7}
        // none, while parseComposition still returns true. An empty reel list from this argument
        // is no failure, unlike a CPL with no Reel at all.
        QVERIFY(parseComposition(cpl, QJsonArray{1}, composition));
        // Text values reach the log in double quotes, one space after the literal.
        QVERIFY(TestSupport::readLog().mid(logBefore.size()).contains("[DCPXMLReader] adding Reel  \"r1\"\r\n"));
        QCOMPARE(composition.id, QString("ccc"));
        QCOMPARE(composition.title, QString("T"));
        QCOMPARE(composition.reels.size(), 1);
        // A stereoscopic picture fills pictureUuid like a plain one and the sound id loses its
        // urn:uuid: prefix. A reel without subtitles has an empty subtitleUuid, and AuxData and
        // MainMarkers go to otherUuids in document order.
        QCOMPARE(composition.reels[0].pictureUuid, QString("p1"));
        QCOMPARE(composition.reels[0].soundUuid, QString("s1"));
        QCOMPARE(composition.reels[0].subtitleUuid, QString());
        QCOMPARE(composition.reels[0].otherUuids, (QStringList{"x1", "m1"}));
        Composition none;
        QVERIFY(parseComposition(cpl, QJsonArray{7}, none));
        QVERIFY(none.reels.isEmpty());

        // 5000000000 exceeds 32 bits and must be kept whole, and " 0 " is read as 0 despite its
        // spaces.
        const QString pkl = "<PackingList><AssetList>"
                            "<Asset><Id>aaa</Id><Hash>h</Hash><Size>5000000000</Size><Type>t</Type></Asset>"
                            "<Asset><Id>zzz</Id><Hash>h</Hash><Size>1</Size><Type>t</Type></Asset>"
                            "<Asset><Id>bbb</Id><Hash>h</Hash><Size> 0 </Size><Type>t</Type>"
                            "<OriginalFileName>named.mxf</OriginalFileName></Asset>"
                            "<Asset><Id>ccc</Id><Size>1</Size><Type>t</Type></Asset>"
                            "</AssetList></PackingList>";
        QVector<PackingListAsset> assets;
        logBefore = TestSupport::readLog();
        // parsePackingList names assets that lack an OriginalFileName from the entries
        // parseAssetMap filled, so the ASSETMAP has to be parsed first.
        QVERIFY(parsePackingList(pkl, entries, assets));
        const QByteArray added = TestSupport::readLog().mid(logBefore.size());
        QVERIFY(added.contains("[DCPXMLReader] adding Asset  \"f.ttf\"\r\n"));
        QVERIFY(added.contains("[DCPXMLReader] adding Asset  \"named.mxf\"\r\n"));
        // No OriginalFileName: the ASSETMAP's file name; not in the ASSETMAP either: dropped.
        QCOMPARE(assets.size(), 2);
        QCOMPARE(assets[0].uuid, QString("aaa"));
        // aaa has no OriginalFileName, so its name is the last component of its chunk path
        // "sub/f.ttf". For bbb, OriginalFileName wins over its chunk path "b.mxf".
        QCOMPARE(assets[0].fileName, QString("f.ttf"));
        QCOMPARE(assets[0].size, quint64(5000000000ULL));
        QCOMPARE(assets[1].fileName, QString("named.mxf"));
        QCOMPARE(assets[1].size, quint64(0));
    }

    // The document column selects the parser: 0 is the ASSETMAP, 1 the CPL and 2 the PKL. logLine
    // is matched verbatim, with the CRLF added in parseFailures.
    void parseFailures_data()
    {
        QTest::addColumn<int>("document");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("ASSETMAP not XML") << 0 << "<a>" << "[DCPXMLReader] Could not load ASSETMAP XML file";
        QTest::newRow("ASSETMAP without Asset") << 0 << "<AssetMap/>" << "[DCPXMLReader] no Asset(s) found in ASSETMAP";
        QTest::newRow("CPL not XML") << 1 << "" << "[DCPXMLReader] Could not load CPL XML file";
        QTest::newRow("CPL without Reel") << 1 << "<CompositionPlaylist/>" << "[DCPXMLReader] no Reels found.";
        QTest::newRow("PKL not XML") << 2 << "<<" << "[DCPXMLReader] Could not load KPL XML file";
        QTest::newRow("PKL without Asset") << 2 << "<PackingList/>" << "[DCPXMLReader] no Asset(s) found in PKL";
        // A size read as 0 would end every transfer of the asset at its first byte.
        const QString sized = "<PackingList><AssetList><Asset><Id>bbb</Id><Hash>h</Hash><Size>%1</Size><Type>t</Type>"
                              "<OriginalFileName>named.mxf</OriginalFileName></Asset></AssetList></PackingList>";
        const QString unreadable = "[DCPXMLReader] Unreadable size in the PKL for asset \"bbb\" : \"%1\"";
        // Each of these sizes fails the whole PKL rather than dropping the asset. They are text, a
        // negative or fractional number, an empty value, a unit suffix, and 99999999999999999999,
        // which is above the largest quint64, 18446744073709551615.
        for (const QString &size : QStringList{"x", "-1", "1.5", "", "12 MB", "99999999999999999999"})
            QTest::newRow(qPrintable("PKL size \"" + size + "\"")) << 2 << sized.arg(size) << unreadable.arg(size);
    }

    void parseFailures()
    {
        QFETCH(int, document);
        QFETCH(QString, text);
        QFETCH(QString, logLine);
        const QByteArray before = TestSupport::readLog();
        QMap<QString, AssetMapEntry> entries;
        Composition composition;
        QVector<PackingListAsset> assets;
        bool ok = true;
        // The CPL branch passes QJsonArray{1}, the argument that kept a reel in
        // elementsByLocalName, so any failure comes from the text.
        if (document == 0)
            ok = parseAssetMap(text, entries);
        else if (document == 1)
            ok = parseComposition(text, QJsonArray{1}, composition);
        else
            ok = parsePackingList(text, entries, assets);
        QVERIFY(!ok);
        // Only log bytes written after before was read are searched, so a line from an earlier row
        // cannot satisfy this one.
        QVERIFY(TestSupport::readLog().mid(before.size()).contains((logLine + "\r\n").toUtf8()));
    }

    // Documents that exhaust the DOM parser: an entity of 10,000 characters used 10,000
    // times (39 KiB, 385 MiB once expanded), the same used 20,000 times (78 KiB, past 1 GiB)
    // and 50,000 nested elements (341 KiB, a stack overflow inside the parser). Each is
    // refused before it is parsed, as each of the three documents.
    void hostileDocuments_data()
    {
        QTest::addColumn<int>("document");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        // Builds a document whose DTD declares entity big as 10,000 'x' characters and references
        // it uses times inside an Id element under the given root.
        const auto entityBomb = [](const QString &root, int uses) {
            return QString("<?xml version=\"1.0\"?>\n<!DOCTYPE %1 [<!ENTITY big \"%2\">]>\n<%1><Id>%3</Id>")
                       .arg(root, QString(10000, 'x'), QString("&big;").repeated(uses))
                + "</" + root + ">";
        };
        // Wraps depth Reel elements inside the root, so the deepest element sits at level depth +
        // 1.
        const auto nested = [](const QString &root, int depth) {
            return "<" + root + ">" + QString("<Reel>").repeated(depth) + QString("</Reel>").repeated(depth) + "</"
                + root + ">";
        };
        const QString dtd = "\"it declares a DTD\"";
        const QString deep = "\"elements nested deeper than 64\"";
        const QStringList roots{"AssetMap", "CompositionPlaylist", "PackingList"};
        for (int document = 0; document < 3; ++document) {
            const QString root = roots[document];
            QTest::newRow(qPrintable(root + ", 39 KiB entity expansion")) << document << entityBomb(root, 10000) << dtd;
            QTest::newRow(qPrintable(root + ", 78 KiB entity expansion")) << document << entityBomb(root, 20000) << dtd;
            QTest::newRow(qPrintable(root + ", 50,000 nested elements")) << document << nested(root, 50000) << deep;
            // 64 Reel elements plus the root make 65 levels, one past the bound of 64, so this row
            // shows the limit is exact.
            QTest::newRow(qPrintable(root + ", 65 nested elements")) << document << nested(root, 64) << deep;
            // 5 * 1024 * 1024 is 5242880 space characters, over the 4194304-character limit
            // although the markup itself is trivial.
            QTest::newRow(qPrintable(root + ", 5 MiB")) << document
                                                          << "<" + root + ">" + QString(5 * 1024 * 1024, ' ') + "</"
                                                                 + root + ">"
                                                          << "\"larger than 4194304 characters\"";
        }
        // A DTD that declares nothing is refused all the same.
        QTest::newRow("CompositionPlaylist, an empty DTD")
            << 1 << "<!DOCTYPE CompositionPlaylist><CompositionPlaylist><Reel/></CompositionPlaylist>" << dtd;
    }

    void hostileDocuments()
    {
        QFETCH(int, document);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        const QByteArray before = TestSupport::readLog();
        QMap<QString, AssetMapEntry> entries;
        Composition composition;
        QVector<PackingListAsset> assets;
        bool ok = true;
        if (document == 0)
            ok = parseAssetMap(text, entries);
        else if (document == 1)
            ok = parseComposition(text, QJsonArray{1}, composition);
        else
            ok = parsePackingList(text, entries, assets);
        QVERIFY(!ok);
        const QByteArray log = TestSupport::readLog().mid(before.size());
        // When the refusal line is missing, QVERIFY2 prints the log captured during this row,
        // showing what the parser wrote instead.
        QVERIFY2(log.contains(("[DCPXMLReader] Refusing an XML document: " + refusal + "\r\n").toUtf8()), log.constData());
    }

    // Nesting as deep as the bound, without a DTD, is read as before.
    void documentWithinTheBoundsIsRead()
    {
        const QString reel = "<Reel><Id>urn:uuid:r1</Id><AssetList><MainSound><Id>urn:uuid:s1</Id></MainSound></AssetList></Reel>";
        const QString text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CompositionPlaylist><Id>urn:uuid:c1</Id>"
                             "<AnnotationText>Title</AnnotationText><ReelList>"
            + reel + "</ReelList><X>" + QString("<Y>").repeated(60) + QString("</Y>").repeated(60) + "</X></CompositionPlaylist>";
        Composition composition;
        QVERIFY(parseComposition(text, QJsonArray{1}, composition));
        QCOMPARE(composition.id, QString("c1"));
        QCOMPARE(composition.reels.size(), 1);
        QCOMPARE(composition.reels[0].soundUuid, QString("s1"));
    }
};

TOLVANE_TEST_MAIN(TestPackageDocuments)
#include "tst_package_documents.moc"

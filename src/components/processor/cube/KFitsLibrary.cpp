/*
 * Moves cube metadata between a QMap and FITS headers through CFITSIO, and keeps the mixed case of
 * key names that the library would store in upper case. For an export, buildFitsCubeHeader lays
 * out the primary header in a memory file, where writeFitsMetaInfo adds the metadata and notes the
 * card number of the HIERARCH names; restoreFitsKeywordCase then patches those names in the copied
 * cards. The notes stay valid only while no card is inserted or removed ahead of a noted one. For
 * an import, readFitsMetaInfo walks the header card by card and passes names and values to
 * importFitsKeyword.
 */
#include "KFitsLibrary.h"

#include "KFitsKeywords.h"
#include "util/KLog.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>

namespace {

const char* const obsoleteComment = "Obsolete, for Corvane V1 compatibility";

// A name the library can store as a standard keyword (it upper-cases it); any other
// goes behind HIERARCH.
bool isStandardKeyword(const char* name)
{
    // "ExpTime" passes with 7 valid characters; "Camera/Binning" fails on its length of 14, and
    // would fail on the slash too.
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > 8)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
                           || c == '-';
        if (!valid)
            return false;
    }
    return true;
}

// Number of cards in the current header, or -1.
int headerCardCount(fitsfile* fptr)
{
    int status = 0;
    int count = 0;
    int more = 0;
    // The count leaves out the END card, so count + 1 is the number the next appended card gets.
    if (ffghsp(fptr, &count, &more, &status) != 0)
        return -1;
    return count;
}

const QByteArray hierarchPrefix("HIERARCH ");
constexpr int cardLength = 80;
constexpr int blockLength = 2880;

// True when card holds exactly the fix's name in upper case behind HIERARCH, followed by
// its value indicator: only such a card gets its name back.
bool holdsUpperName(const QByteArray& card, const KFitsNameFix& fix)
{
    // For "Camera/Binning" this is 9 + 14 = 23, the position just after the name. Requiring a
    // space or '=' there rejects a longer name that merely begins with the same text.
    const int nameEnd = hierarchPrefix.size() + fix.name.size();
    return card.size() == cardLength && nameEnd < cardLength && card.startsWith(hierarchPrefix)
           && card.mid(hierarchPrefix.size(), fix.name.size()) == fix.name.toUpper()
           && (card.at(nameEnd) == ' ' || card.at(nameEnd) == '=');
}

// An in-memory FITS file, freed on every way out.
struct MemoryFits
{
    // The library is given the addresses of these three members and updates buffer and size when
    // it grows the memory, so the object must stay in place while the file is open.
    fitsfile* fptr = nullptr;
    void* buffer = nullptr;
    size_t size = 0;
    ~MemoryFits()
    {
        int status = 0;
        // The file is closed before the buffer is freed, because the library still works on that
        // memory until then.
        if (fptr)
            ffclos(fptr, &status);
        std::free(buffer);
    }
};

} // namespace

const char* const fitsPairKeyword = "CSV_PAIR";

int createFitsFile(fitsfile** fptr, const QByteArray& fileName, int* status)
{
    return ffdkinit(fptr, fileName.constData(), status);
}

int openFitsFile(fitsfile** fptr, const QByteArray& fileName, int mode, int* status)
{
    return ffdkopn(fptr, fileName.constData(), mode, status);
}

KError writeFitsMetaInfo(fitsfile* fptr, const QMap<QString, QVariant>& map, QVector<KFitsNameFix>* nameFixes)
{
    try {
        char nameBuffer[fitsTextSize];
        char valueBuffer[fitsTextSize];

        int status = 0;
        // A map without "Cube/Name" gives an empty text here, and the keyword is written all the
        // same. Unlike a refused map entry below, a failure of this keyword ends the export.
        toFitsText(map.value(QStringLiteral("Cube/Name")).toString(), valueBuffer);
        if (ffpkls(fptr, "CubeName", valueBuffer, obsoleteComment, &status) != 0) {
            KLOG_FAILURE(QStringLiteral("Cannot export: cannot write the keyword CubeName (code %1).").arg(status));
            return -1;
        }

        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // CFITSIO functions do nothing when they are entered with an error status, so without
            // this reset one refused entry would make all later ones fail.
            status = 0;
            toFitsText(it.key(), nameBuffer);
            toFitsText(fitsValueText(it.value()), valueBuffer);
            // The library's own HIERARCH form loses the continuation of long values: ask for
            // it explicitly.
            const bool hierarch = !isStandardKeyword(nameBuffer);
            const QByteArray keyword = hierarch ? hierarchPrefix + QByteArray(nameBuffer) : QByteArray(nameBuffer);
            // Counted afresh for each entry, since a long value also takes CONTINUE cards: with 10
            // cards present the name goes into card 11, and if its value runs on into card 12 the
            // next entry starts at 13. A failed count gives 0, which is never noted.
            const int firstCard = headerCardCount(fptr) + 1;
            if (ffpkls(fptr, keyword.constData(), valueBuffer, "", &status) != 0) {
                KLog::instance()->log(2, QStringLiteral("The meta info %1 cannot be stored in a FITS header (code %2); "
                                                        "it is left out.")
                                             .arg(it.key())
                                             .arg(status));
                continue;
            }
            if (hierarch && nameFixes && firstCard > 0)
                nameFixes->append(KFitsNameFix{firstCard, QByteArray(nameBuffer)});
        }
        return 0;
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot export: unknown exception when writing cube metainfo."));
        return -1;
    }
}

KError restoreFitsKeywordCase(const QString& filePath, const QVector<KFitsNameFix>& nameFixes)
{
    if (nameFixes.isEmpty())
        return 0;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadWrite)) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot reopen the file (%2).").arg(filePath, file.errorString()));
        return -1;
    }
    for (const KFitsNameFix& fix : nameFixes) {
        // Cards count from 1, so card 5 starts at byte 320. The cast comes before the
        // multiplication to keep the product in 64 bits.
        const qint64 offset = (static_cast<qint64>(fix.card) - 1) * cardLength;
        if (fix.card < 1 || !file.seek(offset)) {
            KLOG_FAILURE(QStringLiteral("Cannot export %1: header card %2 not found.").arg(filePath).arg(fix.card));
            return -1;
        }
        // Seeking past the end of a file can succeed, but the read then returns fewer than 80
        // bytes and the card is skipped by the size check.
        if (!holdsUpperName(file.read(cardLength), fix))
            continue;
        // The read has moved the position to the end of the card, hence the second seek. Old and
        // new name have the same length, so nothing else in the card shifts.
        if (!file.seek(offset + hierarchPrefix.size()) || file.write(fix.name) != fix.name.size()) {
            KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot write header card %2 (%3).")
                             .arg(filePath)
                             .arg(fix.card)
                             .arg(file.errorString()));
            return -1;
        }
    }
    // Writes are buffered and may fail only here; close() returns no result that could report it.
    if (!file.flush()) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot write the header (%2).").arg(filePath, file.errorString()));
        return -1;
    }
    file.close();
    return 0;
}

void restoreFitsKeywordCase(QByteArray& cards, const QVector<KFitsNameFix>& nameFixes)
{
    for (const KFitsNameFix& fix : nameFixes) {
        const int offset = (fix.card - 1) * cardLength;
        // A card number outside the array is skipped silently, whereas the file version above
        // reports a failed seek as an error.
        if (fix.card < 1 || offset + cardLength > cards.size() || !holdsUpperName(cards.mid(offset, cardLength), fix))
            continue;
        cards.replace(offset + hierarchPrefix.size(), fix.name.size(), fix.name);
    }
}

KError buildFitsCubeHeader(const QString& fitsName, int imageType, const long axes[3],
                           const QMap<QString, QVariant>& meta, const QByteArray& pairValue, QByteArray& header)
{
    MemoryFits memory;
    memory.size = blockLength * 4;
    memory.buffer = std::malloc(memory.size);
    int status = 0;
    // realloc is handed over so that the library can enlarge the buffer when the header outgrows
    // the first 11520 bytes, which hold 144 cards.
    if (!memory.buffer || ffimem(&memory.fptr, &memory.buffer, &memory.size, 0, std::realloc, &status) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: fits_open_file error (code %2).").arg(fitsName).arg(status));
        return -1;
    }
    // The library takes a non-const pointer to the axes, so it gets a copy.
    long imageAxes[3] = {axes[0], axes[1], axes[2]};
    if (ffcrim(memory.fptr, imageType, 3, imageAxes, &status) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: problems getting or creating the file, maybe the file is locked "
                                    "by other application (code %2).")
                         .arg(fitsName)
                         .arg(status));
        return -1;
    }
    if (imageType == FLOAT_IMG && ffpkls(memory.fptr, "IsRelVal", "true", obsoleteComment, &status) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot write the keyword IsRelVal (code %2).")
                         .arg(fitsName)
                         .arg(status));
        return -1;
    }
    QVector<KFitsNameFix> nameFixes;
    const KError result = writeFitsMetaInfo(memory.fptr, meta, &nameFixes);
    if (result != 0)
        return result;
    if (ffpkys(memory.fptr, fitsPairKeyword, pairValue.constData(), "checksum of the companion .csv file", &status)
        != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot write the keyword %2 (code %3).")
                         .arg(fitsName, QLatin1String(fitsPairKeyword))
                         .arg(status));
        return -1;
    }
    char* cards = nullptr;
    int cardCount = 0;
    // The first 0 keeps commentary cards in the text; dropping them would shift the card numbers
    // in nameFixes. This must also come before NAXIS3 is set to 0 below, so that the header
    // returned has the real axis.
    if (ffhdr2str(memory.fptr, 0, nullptr, 0, &cards, &cardCount, &status) != 0 || !cards) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot build the header (code %2).").arg(fitsName).arg(status));
        return -1;
    }
    // The cards end with "END"; the header fills whole blocks.
    header = QByteArray(cards, cardCount * cardLength);
    int freeStatus = 0;
    // The text was allocated by the library and has been copied into header above.
    fffree(cards, &freeStatus);
    restoreFitsKeywordCase(header, nameFixes);
    // 50 cards make 4000 bytes, 1120 into the second block, so 1760 spaces fill it up to 5760. The
    // outer remainder turns a full 2880 into 0 when the cards already end on a block boundary.
    header.append(QByteArray((blockLength - header.size() % blockLength) % blockLength, ' '));
    // No data was written: an empty last axis keeps the library from filling it in memory.
    ffmkyj(memory.fptr, "NAXIS3", 0, "&", &status);
    return 0;
}

QByteArray readFitsPairValue(fitsfile* fptr)
{
    char value[FLEN_VALUE];
    int status = 0;
    // Any failed read gives the empty result, not just a missing keyword.
    if (ffgkys(fptr, fitsPairKeyword, value, nullptr, &status) != 0)
        return QByteArray();
    return QByteArray(value);
}

KError readFitsMetaInfo(fitsfile* fptr, QMap<QString, QVariant>& map)
{
    try {
        static const QRegularExpression equalsSign(QStringLiteral("\\s*=\\s*"));
        char* includeAll[] = {const_cast<char*>("*")};
        char card[FLEN_CARD];
        int status = 0;
        // From the first card of the header on.
        if (ffmaky(fptr, 1, &status) != 0)
            return 0;
        while (true) {
            status = 0;
            // This is the normal way out: the library reports an error status once no card is
            // left.
            if (ffgnxk(fptr, includeAll, 1, nullptr, 0, card, &status) != 0)
                break;
            card[FLEN_CARD - 1] = '\0';
            // A CONTINUE card carries more of the previous keyword's value, which the
            // library returns joined.
            if (std::strncmp(card, "CONTINUE  ", 10) == 0)
                continue;
            const QString text = QString::fromLatin1(card);
            // Cuts at the first '=' together with the blanks around it: "HIERARCH Camera/Binning =
            // '2'" leaves "HIERARCH Camera/Binning", and the prefix is removed next. A card
            // without '=' is taken whole as the name.
            const QRegularExpressionMatch match = equalsSign.match(text);
            QString name = match.hasMatch() ? text.left(match.capturedStart()) : text;
            name = name.trimmed();
            if (name.startsWith(QLatin1String("HIERARCH ")))
                name = name.mid(9).trimmed();
            if (name.isEmpty())
                continue;

            // Reading a value moves the library's position to the card it found: keep the
            // walk's place so that a name met twice cannot make it skip cards.
            int cardCount = 0;
            int nextCard = 0;
            status = 0;
            ffghps(fptr, &cardCount, &nextCard, &status);
            QString value;
            char* libraryText = nullptr;
            char comment[FLEN_COMMENT];
            status = 0;
            const QByteArray keyName = name.toLatin1();
            // A name whose value cannot be read keeps an empty value and still goes to
            // importFitsKeyword.
            if (ffgkls(fptr, keyName.constData(), &libraryText, comment, &status) == 0 && libraryText)
                value = QString::fromLatin1(libraryText);
            if (libraryText) {
                int freeStatus = 0;
                fffree(libraryText, &freeStatus);
            }
            // The lookup above may have failed; its status must not stop the move back to the
            // saved place.
            status = 0;
            if (nextCard > 0 && ffmaky(fptr, nextCard, &status) != 0)
                break;
            importFitsKeyword(name, value, map);
        }
        return 0;
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot import: unknown exception when importing cube meta info."));
        return -1;
    }
}

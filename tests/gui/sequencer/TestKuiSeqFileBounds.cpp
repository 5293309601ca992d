#include "FakeSequencer.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqFileReader.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/variable/KuiSeqVarAddDialog.h"
#include "gui/sequencer/variable/KuiSeqVarModel.h"
#include "gui/sequencer/variable/KuiSeqVarView.h"
#include "gui/sequencer/variable/KuiSeqVarWidget.h"
#include "description/KcDataConverter.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Records every box the editor shows, answering OK.
struct BoundsSeam {
    QStringList titles;
    QStringList texts;
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        titles << request.title;
        texts << request.text;
        KuiDialogs::Answer answer;
        answer.button = QMessageBox::Ok;
        return answer;
    }};
};

// The size of the hostile file that held the window for 30 s, a size where size is the point.
constexpr int hostileBytes = 32 * 1024 * 1024;
// How far a hostile file goes past where its refusal must come: far enough that a reader that
// took it in whole would be seen to.
constexpr qint64 hostileMargin = 1 << 20;

// A piece repeated to about bytes between two texts.
QByteArray boundsFill(const QByteArray& before, const QByteArray& piece, const QByteArray& after, int bytes)
{
    return before + piece.repeated(bytes / piece.size()) + after;
}

// The parts a document would build from a text: elements, texts that are not only blanks,
// comments and processing instructions.
int boundsPartCount(const QByteArray& text)
{
    QXmlStreamReader reader(text);
    int parts = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            ++parts;
            break;
        case QXmlStreamReader::Characters:
            parts += reader.isWhitespace() ? 0 : 1;
            break;
        default:
            break;
        }
    }
    return parts;
}

// The characters of the texts (not only blanks), comments and instructions (target and data)
// of a text, as the reader hands them out.
qint64 boundsTextCount(const QByteArray& text)
{
    QXmlStreamReader reader(text);
    qint64 characters = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Comment:
            characters += reader.text().size();
            break;
        case QXmlStreamReader::ProcessingInstruction:
            characters += reader.processingInstructionTarget().size() + reader.processingInstructionData().size();
            break;
        case QXmlStreamReader::Characters:
            characters += reader.isWhitespace() ? 0 : reader.text().size();
            break;
        default:
            break;
        }
    }
    return characters;
}

std::unique_ptr<KuiSeqNode> boundsNode(IKuiSequencer* sequencer, t_NodeType type)
{
    return std::unique_ptr<KuiSeqNode>(KuiSeqNodeFactory::isSystemBound(type)
                                           ? KuiSeqNode::createSystemNode(sequencer, type, "Imager 1")
                                           : KuiSeqNode::createNode(sequencer, type));
}

// The bytes of one node as a file holds it: the text between its "<Node>" and "</Node>".
QByteArray boundsNodeText(KuiSeqNode* node)
{
    QByteArray bytes;
    KuiSeqFile::serialize({}, {node}, bytes);
    const int begin = bytes.indexOf("<Node>");
    const int end = bytes.indexOf("</Node>") + int(qstrlen("</Node>"));
    return bytes.mid(begin, end - begin);
}

// Attributes of distinct names, about bytes of them. Their names hold U+4E3E, one of whose
// bytes in UTF-16 is that of ">".
QByteArray boundsAttributes(int bytes)
{
    QByteArray text;
    text.reserve(bytes + 64);
    for (int i = 0; text.size() < bytes; ++i)
        text += " \xe4\xb8\xbe" + QByteArray::number(i) + "=''";
    return text;
}

// The text in UTF-16, little-endian, after its byte order mark.
QByteArray boundsUtf16(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

const char* const hostileHead = "<Sequence><Version>1</Version>";
const char* const hostileTail = "</Sequence>";

// A shape this program never writes: its text of about a given size in UTF-8, and how it is
// refused (a part that passes its bound, code tooLargePart; text that is no sequence, code -2).
struct HostileShape {
    const char* name;
    std::function<QByteArray(int bytes)> bytes;
    KError code;
    QString reason;
    // How far the reader may have gone when it refuses, in characters.
    qint64 readBound;
    // Where the shape passes its bound, in characters, when that is beyond readBound (a part
    // refused before the reader is given it).
    qint64 passesAt = 0;
};

std::vector<HostileShape> hostileShapes()
{
    const QByteArray node = "<Nodes><Node><Type>Delay</Type>";
    const QByteArray nodeEnd = "</Node></Nodes>";
    const QByteArray variables = "<Variables>";
    const QByteArray noVariables = "<Variables/>";
    const QByteArray head = hostileHead;
    const QByteArray tail = hostileTail;
    const QByteArray variable = "<Variable><Name>v</Name><Type>Numeric</Type><Value>1</Value></Variable>";
    // Each reason names its bound.
    const auto bound = [](const char* reason, qint64 limit) { return QString(reason).arg(limit); };
    const QString nodeParts = bound("the node of index 0 (line 1) holds more than %1 parts (elements, texts and "
                                    "comments), a node holds at most %1",
                                    KuiSeqFile::maxNodeParts);
    const QString variableParts = bound("the variable of index 0 (line 1) holds more than %1 parts (elements, "
                                        "texts and comments), a variable holds at most %1",
                                        KuiSeqFile::maxVariableParts);
    const QString otherParts = bound("it holds more than %1 parts (elements, texts and comments) outside its nodes "
                                     "and variables (line 1), a sequence holds at most %1 there",
                                     KuiSeqFile::maxOtherParts);
    const QString longText = bound("a text at line 1 holds more than %1 characters, a text of a sequence holds at "
                                   "most %1 characters",
                                   KuiSeqFile::maxTextLength);
    const QString longTag = bound("a tag at line 1 is longer than %1 bytes, a tag of a sequence is at most %1 bytes",
                                  KuiSeqFile::maxTagBytes);
    const QString longReference = bound("a reference at line 1 is longer than %1 bytes, a reference of a sequence is "
                                        "at most %1 bytes",
                                        KuiSeqFile::maxTagBytes);
    const QString nodeText = bound("the node of index 0 (line 1) holds more than %1 characters of text, a node "
                                   "holds at most %1",
                                   KuiSeqFile::maxNodeTextLength);
    const QString variableText = bound("the variable of index 0 (line 1) holds more than %1 characters of text, a "
                                       "variable holds at most %1",
                                       KuiSeqFile::maxTextLength);
    const QString manyVariables = bound("it holds more than %1 variables (line 1), a sequence holds at most %1",
                                        KuiSeqFile::maxVariableCount);
    const QString longName = bound("the variable of index 0 (line 1) has a name of more than %1 characters, a "
                                   "variable's name holds at most %1",
                                   KuiSeqFile::maxVariableNameLength);
    const QByteArray cdata = "<![CDATA[" + QByteArray(100000, 'c') + "]]>";
    const QByteArray name(KuiSeqFile::maxVariableNameLength + 1, 'n');
    // Refused before the reader has taken in the part: within a few pieces of where it begins.
    constexpr qint64 atOnce = 1 << 20;
    return {
        {"tags in the variables",
         [=](int n) { return boundsFill(head + variables, "<a/>x", "</Variables><Nodes/>" + tail, n); },
         KuiSeqFile::tooLargePart, otherParts, atOnce},
        {"tags in one variable",
         [=](int n) {
             return boundsFill(head + variables + "<Variable><Name>v</Name>", "<a/>x",
                               "</Variable></Variables><Nodes/>" + tail, n);
         },
         KuiSeqFile::tooLargePart, variableParts, atOnce},
        {"tags in one node", [=](int n) { return boundsFill(head + noVariables + node, "<a/>x", nodeEnd + tail, n); },
         KuiSeqFile::tooLargePart, nodeParts, atOnce},
        {"comments in one node",
         [=](int n) { return boundsFill(head + noVariables + node, "<!---->", nodeEnd + tail, n); },
         KuiSeqFile::tooLargePart, nodeParts, atOnce},
        {"instructions in one node",
         [=](int n) { return boundsFill(head + noVariables + node, "<?p?>", nodeEnd + tail, n); },
         KuiSeqFile::tooLargePart, nodeParts, atOnce},
        {"tags among the nodes",
         [=](int n) { return boundsFill(head + noVariables + "<Nodes>", "<a/>x", "</Nodes>" + tail, n); },
         KuiSeqFile::tooLargePart, otherParts, atOnce},
        {"tags in the root", [=](int n) { return boundsFill(head + noVariables + "<Nodes/>", "<a/>x", tail, n); },
         KuiSeqFile::tooLargePart, otherParts, atOnce},
        {"one text in a node",
         [=](int n) {
             return head + noVariables + node + "<Message>" + QByteArray(n, 'x') + "</Message>" + nodeEnd + tail;
         },
         KuiSeqFile::tooLargePart, longText, KuiSeqFile::maxTextLength + atOnce},
        {"one text made of pieces",
         [=](int n) {
             return boundsFill(head + noVariables + node + "<Message>", "xx&amp;", "</Message>" + nodeEnd + tail, n);
         },
         KuiSeqFile::tooLargePart, longText, KuiSeqFile::maxTextLength * 7 / 3 + atOnce},
        {"one value of a variable",
         [=](int n) {
             return head + variables + "<Variable><Value>" + QByteArray(n, 'x') + "</Value></Variable></Variables>"
                    + "<Nodes/>" + tail;
         },
         KuiSeqFile::tooLargePart, longText, KuiSeqFile::maxTextLength + atOnce},
        {"one comment",
         [=](int n) { return head + noVariables + node + "<!--" + QByteArray(n, 'x') + "-->" + nodeEnd + tail; },
         KuiSeqFile::tooLargePart, longText, atOnce, KuiSeqFile::maxTextLength},
        {"one processing instruction",
         [=](int n) { return head + noVariables + node + "<?p " + QByteArray(n, 'x') + "?>" + nodeEnd + tail; },
         KuiSeqFile::tooLargePart, longText, atOnce, KuiSeqFile::maxTextLength},
        {"one CDATA section",
         [=](int n) {
             return head + noVariables + node + "<![CDATA[" + QByteArray(n, 'x') + "]]>" + nodeEnd + tail;
         },
         KuiSeqFile::tooLargePart, longText, atOnce, KuiSeqFile::maxTextLength},
        {"one reference padded with zeros",
         [=](int n) {
             return head + noVariables + node + "<Message>&#" + QByteArray(n, '0') + "65;</Message>" + nodeEnd + tail;
         },
         KuiSeqFile::tooLargePart, longReference, atOnce},
        {"one tag of many attributes",
         [=](int n) { return head + noVariables + "<Nodes><Node" + boundsAttributes(n) + "/></Nodes>" + tail; },
         KuiSeqFile::tooLargePart, longTag, atOnce},
        {"millions of variables",
         [=](int n) { return boundsFill(head + variables, variable, "</Variables><Nodes/>" + tail, n); },
         KuiSeqFile::tooLargePart, manyVariables, KuiSeqFile::maxVariableCount * qint64(variable.size()) + atOnce},
        {"long variable names",
         [=](int n) {
             return boundsFill(head + variables,
                               "<Variable><Name>" + name + "</Name><Type>Numeric</Type><Value>1</Value></Variable>",
                               "</Variables><Nodes/>" + tail, n);
         },
         KuiSeqFile::tooLargePart, longName, atOnce},
        {"a node of many CDATA sections",
         [=](int n) { return boundsFill(head + noVariables + node, cdata, nodeEnd + tail, n); },
         KuiSeqFile::tooLargePart, nodeText, KuiSeqFile::maxNodeTextLength + atOnce},
        {"a variable of many CDATA sections",
         [=](int n) {
             return boundsFill(head + variables + "<Variable><Name>v</Name><Type>Textual</Type><Value>", cdata,
                               "</Value></Variable></Variables><Nodes/>" + tail, n);
         },
         KuiSeqFile::tooLargePart, variableText, KuiSeqFile::maxTextLength + atOnce},
        {"a document type declaration",
         [=](int n) {
             return boundsFill("<!DOCTYPE Sequence [", "<!ENTITY a 'b'>", "]>" + head + noVariables + "<Nodes/>" + tail,
                               n);
         },
         -2, "document type declarations are not accepted", atOnce},
        {"deep nesting", [=](int n) { return boundsFill(head + noVariables + node, "<a>", nodeEnd + tail, n); }, -2,
         "elements nested deeper than", atOnce},
    };
}

// Opens the bytes as the user opens a file: the code, the box shown (its title and text), and
// the first failure logged; the editor is left with no node and no variable.
struct HostileOpening {
    KError code = 0;
    QStringList titles;
    QStringList texts;
    QString failure;
};

HostileOpening boundsOpen(const QString& path, const QByteArray& bytes)
{
    HostileOpening opening;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(file.write(bytes), bytes.size());
    file.close();
    BoundsSeam seam;
    KuiSequencer editor;
    testsupport::LogCapture log("WRN");
    opening.code = editor.openFile(path);
    EXPECT_EQ(editor.fileState(), 2);
    EXPECT_TRUE(editor.sequencePanel()->nodes().isEmpty());
    EXPECT_TRUE(editor.variables().isEmpty());
    opening.titles = seam.titles;
    opening.texts = seam.texts;
    opening.failure = log.takeFailures().value(0);
    return opening;
}

} // namespace

// Shapes this program never writes, each going a megabyte past where its refusal must come (far
// within the byte bound), opened as the user opens a file: each is refused with the part that
// passes its bound and that bound, where it passes it. The reader stops there: the line and
// column of the refusal lie within a few pieces of where the part begins (a long comment,
// instruction, reference, CDATA section or text before the reader has taken it in), short of
// the file's end, so what was built before it is bounded by what was read. Deep nesting and a
// document type declaration keep their own refusal, as a text that is no sequence.
TEST(SeqFileBounds, HostileShapesAreRefusedWhereTheyPassABound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("hostile.seq");
    for (const HostileShape& shape : hostileShapes()) {
        SCOPED_TRACE(shape.name);
        const qint64 reach = qMax(shape.readBound, shape.passesAt);
        const QByteArray bytes = shape.bytes(int(reach + hostileMargin));
        // Characters, as the reader's column counts them.
        ASSERT_GT(QString::fromUtf8(bytes).size(), reach + hostileMargin / 2);
        ASSERT_LE(bytes.size(), KuiSeqFile::maxFileSize);
        const HostileOpening opening = boundsOpen(path, bytes);
        EXPECT_EQ(opening.code, shape.code);
        EXPECT_EQ(opening.titles, QStringList({"Importation failure"}));
        const std::string text = opening.texts.value(0).toStdString();
        if (shape.code == KuiSeqFile::tooLargePart) {
            EXPECT_EQ(text,
                      QString("The sequence file %1 cannot be opened: %2.").arg(path, shape.reason).toStdString());
        } else {
            const QString invalid = path + " is not a valid file and cannot be imported!\nCause: ";
            EXPECT_TRUE(opening.texts.value(0).startsWith(invalid)) << text;
            EXPECT_TRUE(opening.texts.value(0).contains(shape.reason)) << text;
        }
        // The first failure says where the reader stopped: every shape is on line 1.
        const QRegularExpressionMatch where = QRegularExpression(R"(\(L:(\d+) C:(\d+)$)").match(opening.failure);
        EXPECT_TRUE(where.hasMatch()) << opening.failure.toStdString();
        EXPECT_EQ(where.captured(1).toLongLong(), 1);
        EXPECT_LE(where.captured(2).toLongLong(), shape.readBound) << opening.failure.toStdString();
    }
}

// The same shapes in UTF-16: a file that is not UTF-8, which this program never writes, is not
// read, and the box says why. The reader does not look past the first bytes: the reader of the
// text is given none. The tag of a hundred thousand attributes, whose bytes hold ">" here and
// there, is opened at its full 32 MB, where it passed the bound on the bytes of a tag and held
// the window for 30 s; the other shapes at a few tens of kilobytes.
TEST(SeqFileBounds, HostileShapesInUtf16AreRefusedAsNotUtf8)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("hostile.seq");
    const QString expected = path + " is not a valid file and cannot be imported!\nCause: Failure to load data: the "
                                    "file is not in UTF-8, the encoding of sequence files: it begins with a UTF-16 "
                                    "byte order mark";
    const quint64 read = KuiSeqFileReader::readerCharacters();
    for (const HostileShape& shape : hostileShapes()) {
        SCOPED_TRACE(shape.name);
        const bool full = QString(shape.name) == "one tag of many attributes";
        // Each character of a shape takes two bytes here, those of a few three bytes in UTF-8:
        // the full size is reached by the shape's own ratio.
        const int sample = 32 * 1024;
        QByteArray bytes = boundsUtf16(shape.bytes(sample));
        if (full) {
            bytes = boundsUtf16(shape.bytes(int(qint64(sample) * hostileBytes / bytes.size()) + 1024));
            ASSERT_GT(bytes.size(), hostileBytes - 64 * 1024);
        }
        const HostileOpening opening = boundsOpen(path, bytes);
        EXPECT_EQ(opening.code, -2);
        EXPECT_EQ(opening.titles, QStringList({"Importation failure"}));
        EXPECT_EQ(opening.texts.value(0).toStdString(), expected.toStdString());
    }
    EXPECT_EQ(KuiSeqFileReader::readerCharacters(), read);
}

// Only UTF-8, which this program writes, is read: a file whose first bytes or XML declaration
// say another encoding is refused, and the box says why; UTF-8 with or without its byte order
// mark opens. (A declaration of UTF-8 stays refused as before: the root must come first.)
TEST(SeqFileBounds, OnlyUtf8IsRead)
{
    const QString sequence = QString::fromUtf8("<Sequence><Version>1</Version><Variables><Variable><Name>v</Name>"
                                               "<Type>Textual</Type><Value>\xc3\xa9\xe2\x82\xac</Value></Variable>"
                                               "</Variables><Nodes/></Sequence>");
    const auto encoded = [&sequence](const char* codec, const QByteArray& before) {
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        return before + QTextCodec::codecForName(codec)->fromUnicode(sequence.constData(), sequence.size(), &state);
    };
    const auto declared = [&sequence](const QByteArray& declaration) { return declaration + sequence.toUtf8(); };
    const QString utf16Mark = "it begins with a UTF-16 byte order mark";
    const QString nulBytes = "it begins with NUL bytes, as a text in UTF-16 or UTF-32 does";
    const struct {
        const char* name;
        QByteArray bytes;
        KError code;
        // Why it is not UTF-8; empty when it is.
        QString reason;
    } cases[] = {
        {"UTF-8", sequence.toUtf8(), 0, ""},
        {"UTF-8 after its byte order mark", QByteArray("\xef\xbb\xbf") + sequence.toUtf8(), 0, ""},
        {"UTF-8 declared", declared("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), -2, ""},
        {"UTF-16LE after its byte order mark", encoded("UTF-16LE", QByteArray("\xff\xfe", 2)), -2, utf16Mark},
        {"UTF-16BE after its byte order mark", encoded("UTF-16BE", QByteArray("\xfe\xff", 2)), -2, utf16Mark},
        {"UTF-16LE", encoded("UTF-16LE", ""), -2, nulBytes},
        {"UTF-16BE", encoded("UTF-16BE", ""), -2, nulBytes},
        {"UTF-32LE after its byte order mark", encoded("UTF-32LE", QByteArray("\xff\xfe\0\0", 4)), -2,
         "it begins with a UTF-32 byte order mark"},
        {"UTF-32BE", encoded("UTF-32BE", ""), -2, nulBytes},
        {"UTF-16 declared", declared("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), -2,
         "its XML declaration names the encoding \"UTF-16\""},
        {"Latin-1 declared", declared("<?xml version='1.0' encoding='ISO-8859-1' ?>"), -2,
         "its XML declaration names the encoding \"ISO-8859-1\""},
        // Farther than a tag reaches: the reader's own account of the declaration.
        {"UTF-16 declared far on",
         declared("<?xml version=\"1.0\"" + QByteArray(2 * KuiSeqFile::maxTagBytes, ' ') + "encoding=\"UTF-16\"?>"),
         -2, "its XML declaration names the encoding \"UTF-16\""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("encoded.seq");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KuiSeqFile::writeFile(path, c.bytes), 0);
        BoundsSeam seam;
        KuiSequencer editor;
        EXPECT_EQ(editor.openFile(path), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(seam.texts.isEmpty()) << seam.texts.join('\n').toStdString();
            EXPECT_EQ(editor.variables().value(0).getText(), QString::fromUtf8("\xc3\xa9\xe2\x82\xac"));
            continue;
        }
        EXPECT_TRUE(editor.variables().isEmpty());
        EXPECT_EQ(seam.titles, QStringList({"Importation failure"}));
        const QString notUtf8 = "Failure to load data: the file is not in UTF-8, the encoding of sequence files: ";
        if (c.reason.isEmpty()) {
            EXPECT_EQ(seam.texts.value(0).toStdString(),
                      (path + " is not a valid file and cannot be imported!\nCause: Sequence Unserialization Failure: "
                              "the file must begin with its root element, not with an XML declaration, a comment or a "
                              "processing instruction")
                          .toStdString());
        } else {
            EXPECT_EQ(seam.texts.value(0).toStdString(),
                      (path + " is not a valid file and cannot be imported!\nCause: " + notUtf8 + c.reason)
                          .toStdString());
        }
    }
}

// The characters of every part (text, comment, instruction, CDATA section, a node's texts
// together, a variable's name) and the variables are counted as the reader counts them,
// whatever the bytes that make them (two, three and four bytes of UTF-8, a line end of two, a
// reference): a file at each bound opens whole, and one character or variable more is refused
// with that bound.
TEST(SeqFileBounds, PartsAtTheirBoundsOpenAndOneMoreIsRefused)
{
    // Six characters as the reader counts them: one of each length of UTF-8 (the last a pair of
    // surrogates) and a line end of two bytes.
    const QByteArray mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\r\n";
    const auto text = [&mixed](qint64 length) {
        return mixed.repeated(int(length / 6)) + QByteArray(int(length % 6), 'a');
    };
    const QByteArray head = "<Sequence><Version>1</Version>";
    const QByteArray instruction =
        "<Node><!--Node Index: 0 --><Type>Instructions</Type><Properties><Property><Tag>Message</Tag><Name>"
        "Instructions</Name><Unit></Unit><IsVisible>1</IsVisible><Entry><EntryType>StringEntry</EntryType>"
        "<InputedValue>%1</InputedValue><StrType>Regular</StrType></Entry></Property></Properties>%2</Node>";
    const auto node = [&](const QByteArray& message, const QByteArray& extra) {
        return head + "<Variables/><Nodes>" + QByteArray(instruction).replace("%1", message).replace("%2", extra)
               + "</Nodes></Sequence>";
    };
    const auto variables = [&](int count, const QByteArray& name) {
        QByteArray bytes = head + "<Variables>";
        for (int i = 0; i < count; ++i)
            bytes += "<Variable><Name>" + name + QByteArray::number(i) + "</Name><Type>Numeric</Type><Value>1</Value>"
                     + "</Variable>";
        return bytes + "</Variables><Nodes/></Sequence>";
    };
    // The characters the node holds besides its message and its last comment.
    const qint64 nodeRest = boundsTextCount(QByteArray(instruction).replace("%1", "").replace("%2", ""));
    const qint64 longest = KuiSeqFile::maxTextLength;
    const qint64 name = KuiSeqFile::maxVariableNameLength - 1;
    const QString longText =
        QString("a text at line 1 holds more than %1 characters, a text of a sequence holds at most %1 characters")
            .arg(longest);
    const struct {
        const char* name;
        std::function<QByteArray(qint64 more)> bytes;
        QString reason;
        int nodes;
        int variables;
    } cases[] = {
        {"a comment", [&](qint64 more) { return node("m", "<!--" + text(longest + more) + "-->"); },
         longText, 1, 0},
        {"an instruction", [&](qint64 more) { return node("m", "<?p " + text(longest - 1 + more) + "?>"); },
         longText, 1, 0},
        {"a CDATA section",
         [&](qint64 more) { return node("m", "<a><![CDATA[" + text(longest + more) + "]]></a>"); }, longText,
         1, 0},
        {"a text", [&](qint64 more) { return node("&amp;" + text(longest - 1 + more), ""); },
         longText, 1, 0},
        // A reference makes one character however long it is written ("&#0...065;"): it is bound
        // by its bytes, from "&" to ";".
        {"a reference",
         [&](qint64 more) {
             return node("&#" + QByteArray(int(KuiSeqFile::maxTagBytes - 5 + more), '0') + "65;", "");
         },
         QString("a reference at line 1 is longer than %1 bytes, a reference of a sequence is at most %1 bytes")
             .arg(KuiSeqFile::maxTagBytes),
         1, 0},
        {"the texts of a node",
         [&](qint64 more) {
             return node(text(longest),
                         "<!--" + text(KuiSeqFile::maxNodeTextLength - longest - nodeRest + more) + "-->");
         },
         QString("the node of index 0 (line 1) holds more than %1 characters of text, a node holds at most %1")
             .arg(KuiSeqFile::maxNodeTextLength),
         1, 0},
        {"the variables",
         [&](qint64 more) { return variables(KuiSeqFile::maxVariableCount + int(more), "v"); },
         QString("it holds more than %1 variables (line 1), a sequence holds at most %1")
             .arg(KuiSeqFile::maxVariableCount),
         0, KuiSeqFile::maxVariableCount},
        {"a name", [&](qint64 more) { return variables(1, QByteArray(int(name + more), 'n')); },
         QString("the variable of index 0 (line 1) has a name of more than %1 characters, a variable's name holds at "
                 "most %1")
             .arg(KuiSeqFile::maxVariableNameLength),
         0, 1},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("bound.seq");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KuiSeqFile::writeFile(path, c.bytes(0)), 0);
        {
            BoundsSeam seam;
            KuiSequencer editor;
            EXPECT_EQ(editor.openFile(path), 0);
            EXPECT_TRUE(seam.texts.isEmpty()) << seam.texts.join('\n').left(400).toStdString();
            EXPECT_EQ(editor.sequencePanel()->nodes().size(), c.nodes);
            EXPECT_EQ(editor.variables().size(), c.variables);
        }
        ASSERT_EQ(KuiSeqFile::writeFile(path, c.bytes(1)), 0);
        BoundsSeam seam;
        KuiSequencer editor;
        EXPECT_EQ(editor.openFile(path), KuiSeqFile::tooLargePart);
        EXPECT_EQ(seam.texts.size(), 1);
        EXPECT_EQ(seam.texts.value(0).toStdString(),
                  QString("The sequence file %1 cannot be opened: %2.").arg(path, c.reason).toStdString());
        EXPECT_TRUE(editor.sequencePanel()->nodes().isEmpty());
        EXPECT_TRUE(editor.variables().isEmpty());
    }
}

// The bounds follow from what this program writes: every node kind writes well within the parts
// of a node, a variable within those of a variable, and a sequence as this program saves it at
// the largest of each (the kind with the most parts, a message and a variable of the longest
// text a variable holds) opens again whole.
TEST(SeqFileBounds, WhatTheProgramWritesStaysWithinTheBounds)
{
    FakeSequencer source;
    t_NodeType most = 0;
    int mostParts = 0;
    for (t_NodeType type = 1; type <= 37; ++type) {
        if (!KuiSeqNodeFactory::isAvailable(type))
            continue;
        std::unique_ptr<KuiSeqNode> node = boundsNode(&source, type);
        if (!node)
            continue;
        const int parts = boundsPartCount(boundsNodeText(node.get()));
        if (parts > mostParts) {
            mostParts = parts;
            most = type;
        }
    }
    ASSERT_NE(most, 0);
    std::cout << "[ MEASURE  ] most parts of a node: " << mostParts << " ("
              << KuiSeqNode::typeToString(most).toStdString() << ")" << std::endl;
    EXPECT_LE(mostParts * 3, KuiSeqFile::maxNodeParts);
    {
        QByteArray bytes;
        KuiSeqFile::serialize({KuiSeqVar("t", "text")}, {}, bytes);
        const int begin = bytes.indexOf("<Variable>");
        const int end = bytes.indexOf("</Variable>") + int(qstrlen("</Variable>"));
        EXPECT_LE(boundsPartCount(bytes.mid(begin, end - begin)) * 4, KuiSeqFile::maxVariableParts);
        EXPECT_LE(boundsPartCount(bytes) * 4, KuiSeqFile::maxOtherParts);
    }

    BoundsSeam seam;
    KuiSequencer editor;
    const QString longest(KuiSeqVar::maxTextLength, QLatin1Char('m'));
    editor.slotAddVariable(KuiSeqVar("long", longest));
    editor.slotAddVariable(KuiSeqVar("n", 2.5));
    QList<KuiSeqNode*> nodes;
    for (int i = 0; i < 50; ++i)
        nodes << boundsNode(&editor, most).release();
    std::unique_ptr<KuiSeqNode> message(KuiSeqNode::createNode(&editor, KNodeType::OpInstr));
    ASSERT_TRUE(message);
    message->getPropertyEntry("Message")->setInputText(longest + "&<>\"\n");
    nodes << message.release();
    editor.sequencePanel()->setNodes(nodes);
    QByteArray saved;
    ASSERT_EQ(editor.serialize(saved), 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("largest.seq");
    ASSERT_EQ(editor.saveToFile(path), 0);
    KuiSequencer reader;
    ASSERT_EQ(reader.openFile(path), 0);
    EXPECT_TRUE(seam.titles.isEmpty()) << seam.texts.join('\n').toStdString();
    EXPECT_EQ(reader.sequencePanel()->nodes().size(), 51);
    EXPECT_EQ(reader.variables().size(), 2);
    QByteArray again;
    ASSERT_EQ(reader.serialize(again), 0);
    EXPECT_TRUE(again == saved);
}

// A long message (typed, or from a file: megabytes) is shown cut in the row and its tool tip,
// so that the view lays out a few hundred characters; the node keeps the whole text and saves
// it whole. A hundred times what a box shows is as long as that takes to show.
TEST(SeqFileBounds, ALongMessageIsShownCutAndKeptWhole)
{
    FakeSequencer sequencer;
    KuiSeqModel model(nullptr);
    std::unique_ptr<KuiSeqNode> created(KuiSeqNode::createNode(&sequencer, KNodeType::OpInstr));
    ASSERT_TRUE(created);
    const QString text = QString(100 * boxTextLength, QLatin1Char('w')) + "end";
    KuiSeqNode* node = created.get();
    node->getPropertyEntry("Message")->setInputText(text);
    node->updateDescription();
    model.insertNode(0, created.release());
    const QModelIndex cell = model.index(0, 1);
    const QString shown = model.data(cell, Qt::DisplayRole).toString();
    const QString tip = model.data(cell, Qt::ToolTipRole).toString();
    EXPECT_LE(shown.size(), KuiSeqModel::shownDescriptionLength + 40);
    EXPECT_TRUE(shown.startsWith("Display { www")) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.contains("characters")) << shown.toStdString();
    EXPECT_LE(tip.size(), boxTextLength + 40);
    EXPECT_GT(tip.size(), shown.size());
    EXPECT_LE(node->getDescription().size(), boxTextLength + 80);

    EXPECT_EQ(node->getPropertyEntry("Message")->getInputText(), text);
    QByteArray bytes;
    KuiSeqFile::serialize({}, {node}, bytes);
    EXPECT_TRUE(bytes.contains(text.toUtf8()));
}

// A name of the longest a file holds (the most the name field takes) is shown cut in the
// variable panel, as a long value is, and kept whole: the rename dialog starts from the whole
// name, and renaming it renames that variable.
TEST(SeqFileBounds, ALongNameIsShownCutAndKeptWhole)
{
    const QString name = "n" + QString(KuiSeqFile::maxVariableNameLength - 1, QLatin1Char('a'));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("name.seq");
    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize({KuiSeqVar(name, 2.0)}, {}, bytes), 0);
    ASSERT_EQ(KuiSeqFile::writeFile(path, bytes), 0);
    QStringList offered;
    KuiScopedDialogResponder responder([&offered](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        auto* dialog = qobject_cast<KuiSeqVarAddDialog*>(request.dialog);
        if (dialog != nullptr) {
            offered << dialog->nameEdit()->text();
            dialog->nameEdit()->setText("renamed");
            answer.dialogResult = QDialog::Accepted;
        }
        return answer;
    });
    KuiSequencer editor;
    ASSERT_EQ(editor.openFile(path), 0);
    KuiSeqVarModel* model = editor.variablePanel()->model();
    const QModelIndex cell = model->index(0, 1);
    const QString shown = model->data(cell, Qt::DisplayRole).toString();
    EXPECT_EQ(shown.toStdString(),
              (name.left(KuiSeqVarModel::shownTextLength) + "... (32767 characters)").toStdString());
    const QString edited = model->data(cell, Qt::EditRole).toString();
    EXPECT_TRUE(edited == name) << edited.size() << " characters";
    EXPECT_TRUE(editor.variables().first().getName() == name);

    model->editName(cell, QPoint(), editor.variablePanel()->view());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_TRUE(offered.first() == name) << offered.first().size() << " characters";
    ASSERT_EQ(editor.variables().size(), 1);
    EXPECT_EQ(editor.variables().first().getName().left(80).toStdString(), "renamed");
}

// A save that lasts shows the dialog a read shows, titled for the save, with a share that only
// grows, and lets events through (a timer due fires) while it makes and writes the file, which
// is the sequence's own text and opens again. A save that fails with the dialog up leaves the
// file saved before as it was and the sequence unsaved under its old path. A short save lets
// no event through: nothing can change the sequence while it is saved.
TEST(SequencerSave, ALongSaveShowsItsProgressAndLetsEventsThrough)
{
    constexpr int count = 3000;
    const struct {
        const char* name;
        bool long_;
        bool writable;
    } cases[] = {{"long", true, true}, {"long, failing", true, false}, {"short", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        BoundsSeam seam;
        KuiSequencer editor;
        QList<KuiSeqNode*> nodes;
        for (int i = 0; i < count; ++i)
            nodes << KuiSeqNode::createNode(&editor, KNodeType::Delay);
        editor.sequencePanel()->setNodes(nodes);
        const QString before = dir.filePath("before.seq");
        ASSERT_EQ(editor.saveToFile(before), 0);
        const QByteArray beforeBytes = testsupport::readFile(before);
        editor.slotAddVariable(KuiSeqVar("extra", 1.0));
        ASSERT_EQ(editor.fileState(), 1);
        QByteArray expected;
        ASSERT_EQ(editor.serialize(expected), 0);

        QFile blocker(dir.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = c.writable ? dir.filePath("after.seq") : dir.filePath("blocker/after.seq");
        editor.setProgressDelayMs(c.long_ ? 0 : 60 * 60 * 1000);
        QList<int> values;
        int ticks = 0;
        bool saving = true;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!saving)
                return;
            ++ticks;
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Sequence"));
            values.append(dialog->value());
        });
        tick.start(0);
        const KError result = editor.saveToFile(path);
        saving = false;
        tick.stop();
        EXPECT_EQ(ticks > 0, c.long_);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<QProgressDialog*>(widget), nullptr);
        EXPECT_EQ(testsupport::readFile(before), beforeBytes);
        if (!c.writable) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(editor.fileState(), 1);
            EXPECT_EQ(editor.filePath(), before);
            ASSERT_EQ(seam.titles, QStringList({"Save Sequence"}));
            EXPECT_TRUE(seam.texts.first().contains(path));
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(seam.titles.isEmpty());
        EXPECT_EQ(editor.fileState(), 0);
        EXPECT_EQ(editor.filePath(), path);
        EXPECT_TRUE(testsupport::readFile(path) == expected);
        KuiSequencer reader;
        ASSERT_EQ(reader.openFile(path), 0);
        EXPECT_EQ(reader.sequencePanel()->nodes().size(), count);
        EXPECT_EQ(reader.variables().size(), 1);
    }
}

// The file is made a node at a time; its bytes are those of the document of the whole sequence,
// whatever the nodes and variables hold (texts with markup characters and line breaks, loops,
// no node at all).
TEST(SequencerSave, TheFileIsTheDocumentOfTheWholeSequence)
{
    FakeSequencer sequencer;
    const auto whole = [](const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes) {
        QDomDocument document;
        QDomElement root = document.createElement("Sequence");
        document.appendChild(root);
        KcDataConverter::writeInt("Version", KuiSeqFile::formatVersion, root, true);
        KuiSeqFile::writeVariables(root, variables);
        KuiSeqFile::writeNodes(root, nodes);
        return document.toByteArray(1);
    };
    std::vector<std::unique_ptr<KuiSeqNode>> owned;
    for (const t_NodeType type : {KNodeType::For, KNodeType::OpInstr, KNodeType::Delay, KNodeType::ForEnd})
        owned.emplace_back(KuiSeqNode::createNode(&sequencer, type));
    owned[1]->getPropertyEntry("Message")->setInputText("line one\n  <b>&amp; \"two\"</b>\n\n");
    QList<KuiSeqNode*> nodes;
    for (const auto& node : owned)
        nodes << node.get();
    const QList<KuiSeqVar> variables{KuiSeqVar("t", "a < b\n&c"), KuiSeqVar("n", 1e-300)};
    const struct {
        const char* name;
        QList<KuiSeqVar> variables;
        QList<KuiSeqNode*> nodes;
    } cases[] = {{"nodes and variables", variables, nodes}, {"no node", variables, {}}, {"nothing", {}, {}},
                 {"no variable", {}, nodes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        ASSERT_EQ(KuiSeqFile::serialize(c.variables, c.nodes, bytes), 0);
        EXPECT_EQ(QString::fromUtf8(bytes).toStdString(), QString::fromUtf8(whole(c.variables, c.nodes)).toStdString());
    }
}

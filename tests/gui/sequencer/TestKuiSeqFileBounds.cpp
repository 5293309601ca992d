#include "FakeSequencer.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "description/KcDataConverter.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int hostileBytes = 32 * 1024 * 1024;

// A piece repeated to about hostileBytes between two texts.
QByteArray boundsFill(const QByteArray& before, const QByteArray& piece, const QByteArray& after)
{
    return before + piece.repeated(hostileBytes / piece.size()) + after;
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

// Attributes of distinct names, about hostileBytes of them.
QByteArray boundsAttributes()
{
    QByteArray text;
    text.reserve(hostileBytes + 64);
    for (int i = 0; text.size() < hostileBytes; ++i)
        text += " a" + QByteArray::number(i) + "=''";
    return text;
}

const char* const hostileHead = "<Sequence><Version>1</Version>";
const char* const hostileTail = "</Sequence>";

} // namespace

// Shapes this program never writes, each about 32 MB (far within the byte bound), opened as the
// user opens a file: each is refused with the part that passes its bound and that bound, where
// it passes it. The reader stops there: the line and column of the refusal lie within the first
// few megabytes of a file of 32, so what was built before it is bounded by what was read. Deep
// nesting keeps its own refusal, as a text that is no sequence.
TEST(SeqFileBounds, HostileShapesAreRefusedWhereTheyPassABound)
{
    const QByteArray node = "<Nodes><Node><Type>Delay</Type>";
    const QByteArray nodeEnd = "</Node></Nodes>";
    const QByteArray variables = "<Variables>";
    const QByteArray noVariables = "<Variables/>";
    const QByteArray huge(hostileBytes, 'x');
    const QString nodeParts = QString("the node of index 0 (line 1) holds more than %1 parts (elements, texts and "
                                      "comments), a node holds at most %1")
                                  .arg(KuiSeqFile::maxNodeParts);
    const QString variableParts = QString("the variable of index 0 (line 1) holds more than %1 parts (elements, "
                                          "texts and comments), a variable holds at most %1")
                                      .arg(KuiSeqFile::maxVariableParts);
    const QString otherParts = QString("it holds more than %1 parts (elements, texts and comments) outside its nodes "
                                       "and variables (line 1), a sequence holds at most %1 there")
                                   .arg(KuiSeqFile::maxOtherParts);
    const QString longText = QString("a text at line 1 holds more than %1 characters, a text of a sequence holds at "
                                     "most %1 characters")
                                 .arg(KuiSeqFile::maxTextLength);
    const QString longTag = QString("a tag at line 1 is longer than %1 bytes, a tag of a sequence is at most %1 bytes")
                                .arg(KuiSeqFile::maxTagBytes);
    const struct {
        const char* name;
        QByteArray bytes;
        KError code;
        QString reason;
        // How far the reader may go before it refuses, in characters.
        qint64 readBound;
    } cases[] = {
        {"tags in the variables", boundsFill(hostileHead + variables, "<a/>x", "</Variables><Nodes/>" + QByteArray(hostileTail)),
         KuiSeqFile::tooLargePart, otherParts, 1 << 20},
        {"tags in one variable",
         boundsFill(hostileHead + variables + "<Variable><Name>v</Name>", "<a/>x",
                    "</Variable></Variables><Nodes/>" + QByteArray(hostileTail)),
         KuiSeqFile::tooLargePart, variableParts, 1 << 20},
        {"tags in one node", boundsFill(hostileHead + noVariables + node, "<a/>x", nodeEnd + hostileTail),
         KuiSeqFile::tooLargePart, nodeParts, 1 << 20},
        {"comments in one node", boundsFill(hostileHead + noVariables + node, "<!---->", nodeEnd + hostileTail),
         KuiSeqFile::tooLargePart, nodeParts, 1 << 20},
        {"instructions in one node", boundsFill(hostileHead + noVariables + node, "<?p?>", nodeEnd + hostileTail),
         KuiSeqFile::tooLargePart, nodeParts, 1 << 20},
        {"tags among the nodes", boundsFill(hostileHead + noVariables + "<Nodes>", "<a/>x", "</Nodes>" + QByteArray(hostileTail)),
         KuiSeqFile::tooLargePart, otherParts, 1 << 20},
        {"tags in the root", boundsFill(hostileHead + noVariables + "<Nodes/>", "<a/>x", hostileTail),
         KuiSeqFile::tooLargePart, otherParts, 1 << 20},
        {"one text in a node", hostileHead + noVariables + node + "<Message>" + huge + "</Message>" + nodeEnd + hostileTail,
         KuiSeqFile::tooLargePart, longText, hostileBytes + 1024},
        {"one text made of pieces",
         boundsFill(hostileHead + noVariables + node + "<Message>", "xx&amp;", "</Message>" + nodeEnd + hostileTail),
         KuiSeqFile::tooLargePart, longText, hostileBytes + 1024},
        {"one value of a variable",
         hostileHead + variables + "<Variable><Value>" + huge + "</Value></Variable></Variables><Nodes/>" + hostileTail,
         KuiSeqFile::tooLargePart, longText, hostileBytes + 1024},
        {"one comment", hostileHead + noVariables + node + "<!--" + huge + "-->" + nodeEnd + hostileTail,
         KuiSeqFile::tooLargePart, longText, hostileBytes + 1024},
        {"one tag of many attributes", hostileHead + noVariables + "<Nodes><Node" + boundsAttributes() + "/></Nodes>" + hostileTail,
         KuiSeqFile::tooLargePart, longTag, 1 << 20},
        {"deep nesting", boundsFill(hostileHead + noVariables + node, "<a>", nodeEnd + hostileTail), -2,
         "elements nested deeper than", 1 << 20},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), hostileBytes - 8);
        ASSERT_LE(c.bytes.size(), KuiSeqFile::maxFileSize);
        const QString path = dir.filePath("hostile.seq");
        ASSERT_EQ(KuiSeqFile::writeFile(path, c.bytes), 0);
        BoundsSeam seam;
        KuiSequencer editor;
        testsupport::LogCapture log("WRN");
        EXPECT_EQ(editor.openFile(path), c.code);
        EXPECT_EQ(editor.fileState(), 2);
        EXPECT_TRUE(editor.sequencePanel()->nodes().isEmpty());
        EXPECT_TRUE(editor.variables().isEmpty());
        ASSERT_EQ(seam.titles, QStringList({"Importation failure"}));
        if (c.code == KuiSeqFile::tooLargePart) {
            EXPECT_EQ(seam.texts.first().toStdString(),
                      QString("The sequence file %1 is too large to open: %2.").arg(path, c.reason).toStdString());
        } else {
            EXPECT_TRUE(seam.texts.first().contains(c.reason)) << seam.texts.first().toStdString();
        }
        // The first failure says where the reader stopped: every case is on line 1.
        const QStringList failures = log.takeFailures();
        ASSERT_FALSE(failures.isEmpty());
        const QRegularExpressionMatch where = QRegularExpression(R"(\(L:(\d+) C:(\d+)$)").match(failures.first());
        ASSERT_TRUE(where.hasMatch()) << failures.first().toStdString();
        EXPECT_EQ(where.captured(1).toLongLong(), 1);
        EXPECT_LE(where.captured(2).toLongLong(), c.readBound) << failures.first().toStdString();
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

// A message of 20 MB (typed, or from a file) is shown cut in the row and its tool tip, so that
// the view lays out a few hundred characters; the node keeps the whole text and saves it whole.
TEST(SeqFileBounds, ALongMessageIsShownCutAndKeptWhole)
{
    FakeSequencer sequencer;
    KuiSeqModel model(nullptr);
    std::unique_ptr<KuiSeqNode> created(KuiSeqNode::createNode(&sequencer, KNodeType::OpInstr));
    ASSERT_TRUE(created);
    const QString text = QString(20 * 1000 * 1000, QLatin1Char('w')) + "end";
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

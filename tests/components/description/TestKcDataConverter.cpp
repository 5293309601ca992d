/*
 * Checks how a description in XML is parsed into a shared document, searched by Id, read and
 * written field by field, and saved back to a file. Parse tests feed bytes straight to a
 * converter, file tests go through a temporary folder, and field tests apply the static readers
 * and writers to a small fragment. Most checks compare both the integer result and the captured
 * log lines, so the message texts are fixed here as well. Result 0 means success, and the negative
 * codes tell kinds of failure apart. Tests that change process-wide state, the default locale or
 * an application property, put it back before they end.
 */
#include "description/KcDataConverter.h"

#include "operation/KcOpEntryChoice.h"
#include "operation/KcOperation.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Replaces the content of the file at path, since WriteOnly truncates. The QFile closes when it
// goes out of scope, so the bytes are on disk when the helper returns. A failed ASSERT leaves just
// this helper, and the calling test goes on.
void writeConverterBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// "name type kind" of each listed component, to compare lists at a glance.
QStringList describe(const QList<KcComponentId>& ids)
{
    // An Id that is empty or a kind that is missing still leaves its separating space, which is
    // why expected strings such as "C 2 " end in a blank.
    QStringList out;
    for (const KcComponentId& id : ids)
        out.append(QStringLiteral("%1 %2 %3").arg(id.componentName()).arg(id.type()).arg(id.kind()));
    return out;
}

// Builds a document whose deepest element is at the given level. The root is level 1 and the
// Component level 2, so the loops start at 2 and add depth - 2 elements: nested(64) holds 62 "a"
// elements. A depth below 2 still gives the two outer levels.
QByteArray nested(int depth)
{
    QByteArray xml = "<Description><Component Type=\"Camera\" Id=\"C\">";
    for (int i = 2; i < depth; ++i)
        xml += "<a>";
    for (int i = 2; i < depth; ++i)
        xml += "</a>";
    return xml + "</Component></Description>";
}

// One input of the envelope table with what parse() must return, log and leave behind.
struct ParseCase
{
    const char* what;
    QByteArray xml;
    // Either 0 or -2 in this table: a refused document gives one and the same code whatever the
    // reason, so the logged message is what tells the cases apart.
    int result;
    QStringList failures; // logged messages (a trailing "*" matches any rest)
    // The lines describe() gives for the top level after the parse. Empty for a refused document,
    // as a fresh converter then still has nothing to list.
    QStringList components;
};

// Runs each input through a converter of its own, so no case sees the document or the log of the
// one before.
TEST(KcDataConverterParse, EnvelopeTable)
{
    // Entities that refer to other entities: b would expand to five times the ten characters of a,
    // 50 in all. The size is harmless here because the case is about the declaration itself being
    // refused, before any expansion matters.
    const QByteArray billionLaughs = "<!DOCTYPE Description [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
                                     "<Description><Component Type=\"Camera\" Id=\"&b;\"/></Description>";
    // The second case shows the listing rules together: nested components and comments are left
    // out, an element with an empty Id is dropped, and a type that is not known exactly as spelled
    // is still listed, with type 0. So "Camera" gives 2 while "camera" gives 0. The pair nested 64
    // and 65 deep pins the limit from both sides, and the last case is one byte over the size
    // bound.
    const ParseCase cases[] = {
        {"empty root", "<Description/>", 0, {}, {}},
        {"indented, comments between top-level elements, types matched exactly",
         "<Description>\n  <!-- cameras -->\n  <Component Type=\"Camera\" Id=\"Cam\" Kind=\"Virtual\">\n"
         "    <Sn>1</Sn>\n  </Component>\n  <System Type=\"System\" Id=\"Bench\">\n"
         "    <Component Type=\"Filter\" Id=\"F\"/>\n  </System>\n"
         "  <Component Type=\"camera\" Id=\"Low\"/>\n  <Component Type=\"Gizmo\" Id=\"Odd\"/>\n"
         "  <Component Type=\"XY-Galvanometer\" Id=\"\"/>\n  <Component Type=\"XY-Galvanometer\" Id=\"G\"/>\n"
         "</Description>\n",
         0,
         {},
         {"Cam 2 Virtual", "Bench 1 ", "Low 0 ", "Odd 0 ", "G 27 "}},
        {"XML declaration before the root", "<?xml version=\"1.0\"?><Description/>", -2, {"Invalid root tag"}, {}},
        {"comment before the root", "<!-- c --><Description/>", -2, {"Invalid root tag"}, {}},
        {"processing instruction before the root", "<?pi x?><Description/>", -2, {"Invalid root tag"}, {}},
        {"another root", "<Desc/>", -2, {"Invalid root tag"}, {}},
        {"text in the root", "<Description>stray</Description>", -2, {"A System tag is corrupted (#text)"}, {}},
        {"element of another name", "<Description><Camera Type=\"Camera\" Id=\"C\"/></Description>", -2,
         {"A System tag is corrupted (Camera)"}, {}},
        {"no Id", "<Description><Component Type=\"Camera\"/></Description>", -2, {"An attribute is missing"}, {}},
        {"no Type in a system", "<Description><System Type=\"System\" Id=\"S\"><Component Id=\"C\"/></System></Description>",
         -2, {"An attribute is missing"}, {}},
        {"comment in a system",
         "<Description><System Type=\"System\" Id=\"S\"><!-- c --></System></Description>", -2,
         {"A System tag is corrupted"}, {}},
        {"no bytes", "", -2, {"Empty data array"}, {}},
        {"truncated", "<Description><Component Type=\"Camera\" Id=\"C\">", -2, {"Failure to load data: *(L:1 C:*"}, {}},
        {"entity declarations", billionLaughs, -2,
         {"Failure to load data: document type declarations are not accepted(L:1 C:*"}, {}},
        {"undeclared entity", "<Description><Component Type=\"Camera\" Id=\"&x;\"/></Description>", -2,
         {"Failure to load data: *"}, {}},
        {"nested 64 deep", nested(64), 0, {}, {"C 2 "}},
        {"nested 65 deep", nested(65), -2, {"Failure to load data: elements nested deeper than 64 levels(L:1 C:*"}, {}},
        {"too big", QByteArray(KcDataConverter::maxFileSize + 1, ' '), -2,
         {"Failure to load data: more than 16777216 bytes"}, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Must exist before parse() runs, since it collects the messages logged while it is alive.
        testsupport::LogCapture log;
        KcDataConverter converter;
        EXPECT_EQ(converter.parse(c.xml), c.result);
        const QStringList failures = log.takeFailures();
        // Fatal, because the loop below indexes the expected list with the positions of the actual
        // one.
        ASSERT_EQ(failures.size(), c.failures.size()) << failures.join('\n').toStdString();
        for (int i = 0; i < failures.size(); ++i) {
            // escape() turns each star into a backslash and a star, which is then replaced by
            // ".*". A star therefore works anywhere in the expected text, as in "*(L:1 C:*", while
            // brackets and dots stay literal. Anchoring makes the pattern cover the whole message,
            // so extra text at either end fails the case.
            const QRegularExpression pattern(
                QRegularExpression::anchoredPattern(QRegularExpression::escape(c.failures[i]).replace("\\*", ".*")));
            EXPECT_TRUE(pattern.match(failures[i]).hasMatch()) << failures[i].toStdString();
        }
        EXPECT_EQ(describe(converter.componentList()), c.components);
        // A successful parse makes the root the current node. After a failure on a fresh converter
        // there is still none.
        EXPECT_EQ(converter.currentNode().isNull(), c.result != 0);
    }
}

// Shared input with one trap for each look-up rule: a comment between the top-level elements, a
// component nested in a system, and two filters with the same Id that differ in their Gain.
const char* const benchXml = "<Description>\n"
                             "  <Component Type=\"Camera\" Id=\"Cam\"/>\n"
                             "  <!-- no id -->\n"
                             "  <System Type=\"System\" Id=\"Bench\">\n"
                             "    <Component Type=\"Filter\" Id=\"F\"><Gain>1</Gain></Component>\n"
                             "    <Component Type=\"Filter\" Id=\"F\"><Gain>2</Gain></Component>\n"
                             "  </System>\n"
                             "</Description>\n";

// Look-ups search the direct children of the current node and compare the Id exactly, so the same
// Id can be found or not depending on which node is current.
TEST(KcDataConverterNodes, FindByIdBelowTheCurrentNode)
{
    KcDataConverter converter;
    EXPECT_TRUE(converter.findNodeById("Cam").isNull()); // nothing read: no current node
    ASSERT_EQ(converter.parse(benchXml), 0);

    EXPECT_EQ(converter.findNodeById("Cam").toElement().attribute("Type"), "Camera");
    EXPECT_TRUE(converter.findNodeById("F").isNull()); // not a child of the root
    EXPECT_TRUE(converter.findNodeById("cam").isNull());
    EXPECT_TRUE(converter.findNodeById("").isComment()); // the first child without an "Id"

    // From here the search is among the children of Bench, which makes the two filters reachable
    // that were not found from the root.
    converter.setCurrentNode(converter.findNodeById("Bench"));
    QString gain;
    ASSERT_EQ(KcDataConverter::readString("Gain", converter.findNodeById("F"), &gain), 0);
    EXPECT_EQ(gain, "1"); // the first of two with one "Id"
    // The list does not drop duplicates: both filters appear, although a look-up by Id reaches the
    // first one.
    EXPECT_EQ(describe(converter.componentList()), QStringList({"F 4 ", "F 4 "}));
    // The bytes came from memory through parse(), so no identifier from open() has given the
    // converter a system name.
    EXPECT_EQ(converter.componentList().first().systemName(), QString());

    converter.resetCurrentNode();
    EXPECT_EQ(converter.currentNode().nodeName(), "Description");
}

// A refused document must not replace a good one: parse() has to finish its checks before it
// touches the document or the current node.
TEST(KcDataConverterNodes, FailedParseKeepsTheDocumentAndTheCurrentNode)
{
    testsupport::LogCapture log;
    KcDataConverter converter;
    ASSERT_EQ(converter.parse(benchXml), 0);
    converter.setCurrentNode(converter.findNodeById("Bench"));
    EXPECT_EQ(converter.parse("<Description><Foo/></Description>"), -2);
    EXPECT_EQ(converter.currentNode().toElement().attribute("Id"), "Bench");
    // The three children are the camera, the comment and the system. The line breaks and blanks
    // between them do not count as nodes.
    EXPECT_EQ(converter.document().documentElement().childNodes().size(), 3);
}

// A copy refers to the same tree as its original, so an edit or a new parse through one is seen
// through the other, while the position in the tree belongs to each converter.
TEST(KcDataConverterNodes, CopiesShareOneDocument)
{
    KcDataConverter original;
    ASSERT_EQ(original.parse(benchXml), 0);
    KcDataConverter copy = original;
    copy.setCurrentNode(copy.findNodeById("Bench"));
    EXPECT_EQ(original.currentNode().nodeName(), "Description"); // each copy its own current node

    // Written through the copy into the first filter, whose Gain was 1, and read below through the
    // original after that has moved to Bench by itself.
    ASSERT_EQ(KcDataConverter::writeInt("Gain", 7, copy.findNodeById("F"), false), 0);
    original.setCurrentNode(original.findNodeById("Bench"));
    int gain = 0;
    ASSERT_EQ(KcDataConverter::readInt("Gain", original.findNodeById("F"), &gain), 0);
    EXPECT_EQ(gain, 7);

    // Parsing again through one copy replaces the content all copies see.
    ASSERT_EQ(original.parse("<Description><Component Type=\"Osa\" Id=\"O\"/></Description>"), 0);
    // The current node of the copy still belongs to the replaced tree, so it has to go back to the
    // new root before the list shows the new content.
    copy.resetCurrentNode();
    EXPECT_EQ(describe(copy.componentList()), QStringList{"O 20 "});
}

// A system of many components is looked up component by component: every look-up finds the
// first child of that "Id" as a walk would, the whole set with work in proportion to the
// components (a walk per look-up took minutes for 20,000), and changes to the children made
// through any copy, or on the nodes directly, are seen by the next look-up.
TEST(KcDataConverterNodes, LookUpsAmongManyComponentsFollowTheDocument)
{
    // Large enough that a walk per look-up stands out: it would step onto 20000 * 20000 / 2 = 200
    // million children, against about 40 thousand with an index.
    constexpr int count = 20000;
    QByteArray xml = "<Description><System Type=\"System\" Id=\"Sys\">";
    for (int i = 0; i < count; ++i)
        xml += QByteArray("<Component Type=\"Z-Stage\" Id=\"Z") + QByteArray::number(i) + "\" Kind=\"" +
               QByteArray::number(i) + "\"/>";
    // A second Z7 at the far end, told apart by its Kind. It must stay hidden behind the first one
    // until that is renamed below.
    xml += "<Component Type=\"Z-Stage\" Id=\"Z7\" Kind=\"second\"/></System></Description>";
    KcDataConverter converter;
    ASSERT_EQ(converter.parse(xml), 0);
    converter.setCurrentNode(converter.findNodeById("Sys"));
    // Gives the Kind of the element found. When nothing is found, the null element yields the
    // default "none", so a miss fails the comparison and does not pass unnoticed.
    const auto kindOf = [](const KcDataConverter& c, const QString& id) {
        return c.findNodeById(id).toElement().attribute("Kind", "none");
    };
    ASSERT_EQ(kindOf(converter, "Z0"), "0");
    KcDataConverter copy = converter; // its look-ups share the work done for the first

    // Odd numbers go through the original and even ones through the copy, so one index has to
    // serve both converters.
    for (int i = count - 1; i >= 0; --i) {
        const QString id = "Z" + QString::number(i);
        ASSERT_EQ(kindOf(i % 2 ? converter : copy, id), QString::number(i));
    }
    // Every child a look-up stepped onto, whichever way it took, is counted: the children were
    // stepped onto once for the index, once per look-up and a few times more to tell the
    // root and the system (a walk per look-up steps onto count * count / 2 of them), and an
    // index answered the look-up of the first component and of every one after it (a walk of
    // the children, whose steps only the walk itself could count, answers none).
    EXPECT_EQ(copy.childrenVisited(), converter.childrenVisited());
    EXPECT_EQ(copy.indexedLookUps(), converter.indexedLookUps());
    // One look-up of Z0 before the loop and 20000 inside it make 20001. The earlier look-up of the
    // system among the children of the root is not part of this count.
    EXPECT_EQ(converter.indexedLookUps(), count + 1);
    // The system has 20001 children. Stepping onto each once for the index and once for each of
    // the 20001 look-ups gives 40002, above the lower bound of 40000, and the upper bound leaves a
    // small margin for the steps at the root. These checks must come before further look-ups,
    // which would raise the counter.
    EXPECT_GT(converter.childrenVisited(), 2 * count);
    EXPECT_LE(converter.childrenVisited(), 2 * count + 64);
    EXPECT_EQ(kindOf(converter, "Z7"), "7"); // the first of two
    EXPECT_TRUE(converter.findNodeById("Z20000").isNull());
    EXPECT_TRUE(converter.findNodeById("").isNull()); // every child has an "Id"

    // Children added, removed and renamed through the other copy or on the nodes themselves.
    QDomElement added = copy.document().createElement("Component");
    added.setAttribute("Id", "New");
    copy.currentNode().appendChild(added);
    // Nodes compare by identity, so this asks for the very element that was appended and not for
    // one that looks the same.
    EXPECT_EQ(converter.findNodeById("New"), added);
    // The node is found through one converter and removed through the parent held by the other,
    // which works because both refer to one tree.
    copy.currentNode().removeChild(converter.findNodeById("Z5"));
    EXPECT_TRUE(converter.findNodeById("Z5").isNull());
    // The attribute is changed on the node itself, without going through a converter, so the
    // look-ups have to notice it by some other way than their own methods.
    converter.findNodeById("Z7").toElement().setAttribute("Id", "Seven");
    EXPECT_EQ(kindOf(copy, "Seven"), "7");
    // With the first Z7 renamed, the duplicate at the end becomes the first match.
    EXPECT_EQ(kindOf(converter, "Z7"), "second");
    // insertBefore() with a null reference node puts the new node in front of the other children.
    // The comment is then the one child without an Id, which a look-up of the empty Id must
    // return.
    const QDomNode comment = copy.currentNode().insertBefore(copy.document().createComment("first"), QDomNode());
    EXPECT_EQ(converter.findNodeById(""), comment);

    // A parse through a copy replaces the tree the look-ups see.
    ASSERT_EQ(copy.parse("<Description><Component Type=\"Osa\" Id=\"Z1\" Kind=\"osa\"/></Description>"), 0);
    // Needed because the current node of this converter is still the system of the replaced tree.
    // Kind "osa" then proves that Z1 comes from the new document and not from an index of the old
    // one.
    converter.resetCurrentNode();
    EXPECT_EQ(kindOf(converter, "Z1"), "osa");
}

// Gives each test a temporary folder of its own, removed with the fixture, and the path of a
// description in it.
class KcDataConverterFile : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a usable folder. The file at
    // path is not created, so each test starts with it missing.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("bench.xml");
    }
    // An identifier that names a file and a system but no component, the form in which the tests
    // below hand a file to open().
    KcComponentId idOf(const QString& file, const QString& system = "Bench") const
    {
        return KcComponentId(file, system, QString(), ComponentNone, QString());
    }
    // Hidden entries are included so that a temporary file with a leading dot, left behind by a
    // save, would show up in the comparison.
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString path;
};

// The result tells the stages apart: -1 when the file cannot be opened, -2 when its content is
// refused. The identifier is kept even when opening fails, so path() and systemName() can still
// say which file was meant.
TEST_F(KcDataConverterFile, OpenKeepsTheIdAndReportsAMissingFile)
{
    testsupport::LogCapture log;
    KcDataConverter converter;
    QString error;
    EXPECT_EQ(converter.open(idOf(path), &error), -1);
    EXPECT_EQ(error, "Cannot open configuration file: " + path);
    EXPECT_EQ(log.takeFailures(), QStringList{error});
    EXPECT_EQ(converter.path(), path);
    EXPECT_EQ(converter.systemName(), "Bench");
    // The error argument may be null when the caller does not want the text.
    EXPECT_EQ(converter.open(idOf(dir.path()), nullptr), -1); // a folder is no file

    writeConverterBytes(path, benchXml);
    ASSERT_EQ(converter.open(idOf(path), &error), 0);
    const QList<KcComponentId> ids = converter.componentList();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[1], KcComponentId(path, "Bench", "Bench", ComponentSystem, QString()));

    // A file past the size bound is refused without being read whole.
    writeConverterBytes(path, QByteArray(KcDataConverter::maxFileSize + 100, ' '));
    // Emptied first so that the check below would notice a text written by this call, and not one
    // left over from the missing file.
    error.clear();
    EXPECT_EQ(converter.open(idOf(path), &error), -2);
    EXPECT_TRUE(error.isEmpty()); // parse failures are in the log only
}

// Lists the top-level elements of a file, each with its Id as both system and component name. The
// comment and the two nested filters of the shared input are left out. A missing file and a
// refused document both give an empty list.
TEST_F(KcDataConverterFile, ListSystemsNamesEachSystemAfterItself)
{
    testsupport::LogCapture log;
    writeConverterBytes(path, benchXml);
    const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
    EXPECT_EQ(systems, QList<KcComponentId>({KcComponentId(path, "Cam", "Cam", ComponentCamera, QString()),
                                             KcComponentId(path, "Bench", "Bench", ComponentSystem, QString())}));
    EXPECT_TRUE(KcDataConverter::listSystems(dir.filePath("missing.xml")).isEmpty());
    writeConverterBytes(path, "<Description><Bad/></Description>");
    EXPECT_TRUE(KcDataConverter::listSystems(path).isEmpty());

    // A name is only a name: the file of the system stays the file it was read from.
    writeConverterBytes(path, "<Description><Component Type=\"Camera\" Id=\"../../etc/x\"/></Description>");
    EXPECT_EQ(KcDataConverter::listSystems(path),
              QList<KcComponentId>{KcComponentId(path, "../../etc/x", "../../etc/x", ComponentCamera, QString())});
}

// The files are created as b, then a, and expected as a, then b, so the result is sorted by name.
// A text file is passed over, and so is a folder whose name ends in ".xml". A folder that does not
// exist gives an empty list.
TEST_F(KcDataConverterFile, DescriptionFilesAreTheXmlFilesOfTheFolderOrTheConfFile)
{
    writeConverterBytes(dir.filePath("b.xml"), "");
    writeConverterBytes(dir.filePath("a.xml"), "");
    writeConverterBytes(dir.filePath("notes.txt"), "");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.xml"));
    const QString absolute = QFileInfo(dir.path()).absoluteFilePath();
    EXPECT_EQ(KcDataConverter::descriptionFiles(dir.path()), QStringList({absolute + "/a.xml", absolute + "/b.xml"}));
    EXPECT_TRUE(KcDataConverter::descriptionFiles(dir.filePath("none")).isEmpty());

    // While this application property is set, it replaces the search of the folder: the one file
    // it names is returned as given, even without an ".xml" ending.
    qApp->setProperty("conffile", dir.filePath("notes.txt"));
    EXPECT_EQ(KcDataConverter::descriptionFiles(dir.path()), QStringList{dir.filePath("notes.txt")});
    // Setting an invalid QVariant removes the dynamic property. Without this, later tests in the
    // same process would get this file in place of the content of their folder.
    qApp->setProperty("conffile", QVariant());
}

// Starts from a document on one line, changes one field, adds another and saves, so the
// indentation in the result comes from the save and not from the input.
TEST_F(KcDataConverterFile, SaveWritesTheDocumentIndentedAndReadsBackTheSame)
{
    writeConverterBytes(path, "<Description><Component Type=\"Camera\" Id=\"Cam\"><Sn>A1</Sn><!-- note --></Component>"
                     "<System Type=\"System\" Id=\"S\"><Component Type=\"Osa\" Id=\"O\"/></System></Description>");
    KcDataConverter converter;
    ASSERT_EQ(converter.open(idOf(path), nullptr), 0);
    const QDomNode camera = converter.findNodeById("Cam");
    // Text with accented letters and the characters XML reserves, to show that the file is written
    // as UTF-8 with escapes and that reading undoes both.
    ASSERT_EQ(KcDataConverter::writeString("Sn", QString::fromUtf8("\xc3\xa9t\xc3\xa9 <&>"), camera, false), 0);
    ASSERT_EQ(KcDataConverter::writeDouble("Gain", 0.1, camera, true), 0);
    ASSERT_EQ(converter.save(nullptr), 0);

    // Attribute order inside a start tag is Qt's own; either order is the same document.
    const QByteArray written = testsupport::readFile(path);
    // The words after @ stand for attribute lists and are replaced by patterns below. In the text,
    // "<" and "&" are escaped while ">" stays as it is, which XML allows in this place.
    QByteArray expected = "<Description>\n"
                          "  <Component @CAM>\n"
                          "    <Sn>\xc3\xa9t\xc3\xa9 &lt;&amp;></Sn>\n"
                          "    <!-- note -->\n"
                          "    <Gain>0.1</Gain>\n"
                          "  </Component>\n"
                          "  <System @S>\n"
                          "    <Component @O/>\n"
                          "  </System>\n"
                          "</Description>\n";
    // The whole text is escaped first, so that its dots, brackets and line breaks match literally.
    // This also puts a backslash before each @, which the three replacements then look for. Done
    // the other way round, escaping would destroy the alternatives they insert.
    QByteArray orderRegex = QRegularExpression::escape(QString::fromUtf8(expected)).toUtf8();
    orderRegex.replace("\\@CAM", "(Type=\"Camera\" Id=\"Cam\"|Id=\"Cam\" Type=\"Camera\")");
    orderRegex.replace("\\@S", "(Type=\"System\" Id=\"S\"|Id=\"S\" Type=\"System\")");
    orderRegex.replace("\\@O", "(Type=\"Osa\" Id=\"O\"|Id=\"O\" Type=\"Osa\")");
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(orderRegex)))
                    .match(QString::fromUtf8(written))
                    .hasMatch())
        << written.toStdString();
    EXPECT_EQ(folderEntries(), QStringList{"bench.xml"}); // no temporary file left

    KcDataConverter again;
    ASSERT_EQ(again.open(idOf(path), nullptr), 0);
    QString sn;
    ASSERT_EQ(KcDataConverter::readString("Sn", again.findNodeById("Cam"), &sn), 0);
    EXPECT_EQ(sn, QString::fromUtf8("\xc3\xa9t\xc3\xa9 <&>"));
    // Writing the document just read gives the same bytes again, so repeated loading and saving
    // does not pile up indentation or change the text.
    EXPECT_EQ(again.document().toByteArray(2), written);
}

// After a failed open there is no document, and a save at that point would replace a damaged but
// perhaps repairable file with nothing. It is refused with -8, and the bytes on disk stay as they
// were.
TEST_F(KcDataConverterFile, NothingLoadedIsNeverWrittenOverTheFile)
{
    testsupport::LogCapture log;
    const QByteArray corrupt = "<Description><Component Type=\"Camera\">";
    writeConverterBytes(path, corrupt);
    KcDataConverter converter;
    EXPECT_EQ(converter.open(idOf(path), nullptr), -2);
    QString error;
    EXPECT_EQ(converter.save(&error), -8);
    EXPECT_EQ(error, "No description to write to configuration file: " + path);
    EXPECT_EQ(testsupport::readFile(path), corrupt);
}

// The child's part (run as an ordinary user when the tests run as root, who may write
// anything): the folder of the description is read-only, the file itself writable.
TEST(KcDataConverterChild, DISABLED_SaveIntoReadOnlyFolderFails)
{
    // The folder is handed over by the parent test through the environment. Started without it,
    // the test stops here.
    const QString folder = qEnvironmentVariable("CORVANE_READ_ONLY_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    if (::geteuid() == 0) {
        // The group has to change first: once the process has given up the root user, it may no
        // longer change its group.
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    testsupport::LogCapture log("DBG");
    const QString path = folder + "/bench.xml";
    KcDataConverter converter;
    ASSERT_EQ(converter.open(KcComponentId(path, "Bench", QString(), ComponentNone, QString()), nullptr), 0);
    // The camera in the shared input has no Gain, so the update adds one. The document in memory
    // then differs from the file, and the parent can tell from the file whether anything was
    // written.
    ASSERT_EQ(KcDataConverter::writeInt("Gain", 9, converter.findNodeById("Cam"), false), 0);
    QString error;
    // The file itself is writable, so the refusal comes from the folder: save() reports it and
    // does not fall back to overwriting the file in place.
    EXPECT_EQ(converter.save(&error), -8);
    EXPECT_EQ(error, "Cannot open configuration file: " + path);
    const QStringList failures = log.takeFailures();
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.last(), error);
}

// Prepares the folder, lets a child process attempt the save, then checks that the file still has
// its old bytes and that nothing was added beside it.
TEST_F(KcDataConverterFile, SaveIntoReadOnlyFolderFailsAndLeavesTheFile)
{
    writeConverterBytes(path, benchXml);
    // Qt permissions have one hexadecimal digit each for owner, user, group and others. 6 is read
    // and write, so the file is writable for the child whatever user it runs as.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::Permissions(0x6666)));
    // 5 is read and enter without write: the child can reach and open the file but cannot create
    // or rename anything in the folder. This comes after the file was written, which needs a
    // writable folder.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::Permissions(0x5555)));
    const testsupport::ChildRun child = testsupport::runThisProgram(
        "KcDataConverterChild.DISABLED_SaveIntoReadOnlyFolderFails", {"CORVANE_READ_ONLY_FOLDER=" + dir.path()});
    // Done before the result of the child is checked, since a fatal check that fails leaves the
    // test at once, and the temporary folder could then not be cleaned up.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::Permissions(0x7700)));
    ASSERT_TRUE(child.finished);
    EXPECT_FALSE(child.crashed);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    EXPECT_EQ(testsupport::readFile(path), QByteArray(benchXml));
    EXPECT_EQ(folderEntries(), QStringList{"bench.xml"});
}

// ---- Field layer --------------------------------------------------------------------------

// A parsed fragment whose root element is the parent the field operations work on.
class KcDataConverterFields : public ::testing::Test
{
protected:
    // Parses into the shared document and returns its root. A second call replaces the content, so
    // text() shows the latest fragment, and an element from an earlier call no longer belongs to
    // it. The check is not fatal because a fatal one cannot be used in a function that returns a
    // value.
    QDomElement parent(const QByteArray& xml)
    {
        EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
        return document.documentElement();
    }
    // The parent written out without indentation.
    QString text() const { return document.toString(-1); }

    QDomDocument document;
    // Collects messages for the whole test. takeFailures() is called in each round of the tables
    // so that a round is compared with its own messages.
    testsupport::LogCapture log;
};

// Reads each field as text, double, integer and flag. A missing field gives -4 and leaves the
// target alone, shown by the start values "keep", 42 and true. A field whose text does not convert
// gives -5 and sets the target to 0 or false.
TEST_F(KcDataConverterFields, TypedReadersTable)
{
    struct Case
    {
        QByteArray xml;
        const char* tag;
        // Counts from 0 among the children with this tag: with F, G, F, F, index 2 is the third F
        // and reads "3". An index past the end or below 0 counts as a missing field.
        int index;
        int stringResult;
        QString string;
        int doubleResult;
        double number;
        // Also the expected result of readBool(), which accepts just what readInt() accepts.
        int intResult;
        int integer;
        // True for the integer 1 alone: the text 2 is read without error as false, and the word
        // "true" is an error.
        bool boolean;
    };
    // 2147483648 is one more than the largest 32-bit integer, so it reads as a double but not as
    // an integer. A comment inside a number is skipped and the parts are joined: 1, comment, .5
    // gives 1.5.
    const Case cases[] = {
        {"<P><F>1</F></P>", "F", 0, 0, "1", 0, 1.0, 0, 1, true},
        {"<P><F>2</F></P>", "F", 0, 0, "2", 0, 2.0, 0, 2, false},
        {"<P><F>0</F></P>", "F", 0, 0, "0", 0, 0.0, 0, 0, false},
        {"<P><F>-2.5e-3</F></P>", "F", 0, 0, "-2.5e-3", 0, -2.5e-3, -5, 0, false},
        {"<P><F>true</F></P>", "F", 0, 0, "true", -5, 0.0, -5, 0, false},
        {"<P><F/></P>", "F", 0, 0, "", -5, 0.0, -5, 0, false},
        {"<P><F>2147483648</F></P>", "F", 0, 0, "2147483648", 0, 2147483648.0, -5, 0, false},
        {"<P><F>1,5</F></P>", "F", 0, 0, "1,5", -5, 0.0, -5, 0, false},
        {"<P><F><!-- c -->7</F></P>", "F", 0, 0, "7", 0, 7.0, 0, 7, false},
        {"<P><F>1<!-- c -->.5</F></P>", "F", 0, 0, "1.5", 0, 1.5, -5, 0, false},
        {"<P><F>1</F><G>5</G><F>2</F><F>3</F></P>", "F", 2, 0, "3", 0, 3.0, 0, 3, false},
        {"<P><F>1</F><F>2</F><F>3</F></P>", "F", 3, -4, "keep", -4, 42.0, -4, 42, true},
        {"<P><F>1</F></P>", "F", -1, -4, "keep", -4, 42.0, -4, 42, true},
        {"<P><f>1</f></P>", "F", 0, -4, "keep", -4, 42.0, -4, 42, true},
    };
    // German writes a decimal comma, so a reader that followed the default locale would accept
    // "1,5", which must fail here.
    QLocale::setDefault(QLocale(QLocale::German)); // the field texts are C locale whatever the user's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.toStdString() + " index " + std::to_string(c.index));
        const QDomElement p = parent(c.xml);
        // Start values that differ from what a failed conversion stores, so that an untouched
        // target and a cleared one can be told apart.
        QString string = "keep";
        double number = 42.0;
        int integer = 42;
        bool boolean = true;
        EXPECT_EQ(KcDataConverter::readString(c.tag, p, &string, c.index), c.stringResult);
        EXPECT_EQ(string, c.string);
        EXPECT_EQ(KcDataConverter::readDouble(c.tag, p, &number, c.index), c.doubleResult);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(KcDataConverter::readInt(c.tag, p, &integer, c.index), c.intResult);
        EXPECT_EQ(integer, c.integer);
        EXPECT_EQ(KcDataConverter::readBool(c.tag, p, &boolean, c.index), c.intResult);
        EXPECT_EQ(boolean, c.boolean);
        // A flag's failure keeps its fixed line, which log readers match.
        if (c.intResult == -5) {
            EXPECT_TRUE(log.allLines().last().endsWith("|1077|components/description/KcDataConverter"))
                << log.allLines().last().toStdString();
        }
        // Built in the order of the calls: the double first, then one line each from readInt() and
        // readBool(), which use the same wording. A missing field adds nothing, as -4 is not
        // logged.
        QStringList expected;
        if (c.doubleResult == -5)
            expected << "The field: F is present but not a floating point number";
        if (c.intResult == -5)
            expected << "The field: F is present but not an integer number"
                     << "The field: F is present but not an integer number";
        EXPECT_EQ(log.takeFailures(), expected);
    }
    // The default locale holds for the whole process, so it is set back for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

// Fixes the texts the writers produce, independent of the locale, and shows that the readers take
// them back.
TEST_F(KcDataConverterFields, WrittenTexts)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Doubles are written with up to 16 significant digits and no trailing zeros:
    // 123456789.123456789 becomes 123456789.1234568. Very small or large values use an exponent of
    // at least two digits, so 1e-7 becomes 1e-07.
    const Case doubles[] = {
        {0.1, "0.1"}, {1e-7, "1e-07"}, {1e-10, "1e-10"}, {-2.5, "-2.5"}, {1.0 / 3.0, "0.3333333333333333"},
        {123456789.123456789, "123456789.1234568"}, {1e21, "1e+21"}, {0.0, "0"},
    };
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case& c : doubles) {
        SCOPED_TRACE(c.text);
        const QDomElement p = parent("<P/>");
        ASSERT_EQ(KcDataConverter::writeDouble("D", c.value, p, true), 0);
        EXPECT_EQ(text(), QString("<P><D>%1</D></P>").arg(c.text));
        double back = 0;
        ASSERT_EQ(KcDataConverter::readDouble("D", p, &back), 0);
        // Compared with the value of the written text and not with the original, because 16 digits
        // do not always bring back the last bit of a double.
        EXPECT_EQ(back, QString(c.text).toDouble());
    }
    QLocale::setDefault(QLocale::c());

    QDomElement p = parent("<P/>");
    // With append set, the second flag becomes a field of its own and does not overwrite the
    // first, hence the two B elements below.
    EXPECT_EQ(KcDataConverter::writeBool("B", true, p, true), 0);
    EXPECT_EQ(KcDataConverter::writeBool("B", false, p, true), 0);
    EXPECT_EQ(KcDataConverter::writeInt("I", -12, p, true), 0);
    // Written as year, month, day, hour, minute and second without separators, each part padded
    // with zeros: 5 March 2024, 14:07:09 becomes 20240305140709.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(KcDataConverter::writeDateTime("T", when, p, true), 0);
    EXPECT_EQ(text(), "<P><B>1</B><B>0</B><I>-12</I><T>20240305140709</T></P>");
    QDateTime back;
    ASSERT_EQ(KcDataConverter::readDateTime("T", p, &back), 0);
    EXPECT_EQ(back, when);

    // Nothing that the file could not hold again, and no field on nothing.
    EXPECT_EQ(KcDataConverter::writeDateTime("T", QDateTime(), p, false), -1);
    // A blank cannot be part of an XML element name, so no element is created for this tag.
    EXPECT_EQ(KcDataConverter::writeString("bad tag", "x", p, true), -1);
    EXPECT_EQ(KcDataConverter::writeString("S", "x", QDomNode(), true), -1);
    EXPECT_EQ(log.takeFailures(), QStringList({"Cannot write the field: T (no valid date and time)",
                                               "Cannot write the field: bad tag", "Cannot write the field: S"}));
    EXPECT_EQ(text(), "<P><B>1</B><B>0</B><I>-12</I><T>20240305140709</T></P>");
}

// Accepts exactly 14 digits that form a real date and time. The bad inputs cover hour 24,
// separators, one digit too few, month 13, and a sign that keeps the length at 14 but is no digit.
// Each failure logs one line and leaves the value invalid.
TEST_F(KcDataConverterFields, DateTimeFieldsTable)
{
    const struct
    {
        const char* text;
        int result;
    } cases[] = {
        {"20240305140709", 0}, {"20240305240000", -5}, {"2024-03-05 14:07", -5}, {"2024030514070", -5},
        {"20241305140709", -5}, {"+0240305140709", -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QDateTime value;
        EXPECT_EQ(KcDataConverter::readDateTime("T", parent(QByteArray("<P><T>") + c.text + "</T></P>"), &value),
                  c.result);
        EXPECT_EQ(value.isValid(), c.result == 0);
        EXPECT_EQ(log.takeFailures().size(), c.result == 0 ? 0 : 1);
    }
}

TEST_F(KcDataConverterFields, UpdateAndAppendModes)
{
    // The D field holds 1.5 in three pieces, a text, another text and a CDATA section, with a
    // comment after the first. It checks that an update removes the later pieces: leaving them
    // would make the new value read as 2.25.5.
    QDomElement p = parent("<P><A>old</A><C><!-- note --></C><A>second</A><D>1<!--x-->.<![CDATA[5]]></D></P>");
    EXPECT_EQ(KcDataConverter::writeString("A", "new", p, false), 0); // the first field, in place
    EXPECT_EQ(KcDataConverter::writeString("C", "text", p, false), 0); // text after the comment
    EXPECT_EQ(KcDataConverter::writeString("N", "added", p, false), 0); // missing: at the end
    EXPECT_EQ(KcDataConverter::writeString("N", "again", p, true), 0); // append: always a new one
    EXPECT_EQ(KcDataConverter::writeDouble("D", 2.25, p, false), 0); // the whole text replaced
    // Text, then the comment: the value in the place of the first text, and nothing else of it.
    const QDomNode d = p.firstChildElement("D");
    ASSERT_EQ(d.childNodes().size(), 2);
    // Qt also answers isText() with true for a CDATA section, so the second test is needed to show
    // that the value is plain text.
    EXPECT_TRUE(d.firstChild().isText() && !d.firstChild().isCDATASection());
    EXPECT_EQ(d.firstChild().nodeValue(), "2.25");
    EXPECT_TRUE(d.lastChild().isComment());
    double number = 0;
    ASSERT_EQ(KcDataConverter::readDouble("D", p, &number), 0);
    EXPECT_EQ(number, 2.25);
    // Checked by itself above and taken out here, so that the comparison below covers the other
    // fields alone.
    p.removeChild(p.firstChildElement("D"));
    EXPECT_EQ(text(), "<P><A>new</A><C><!-- note -->text</C><A>second</A><N>added</N><N>again</N></P>");
    QString value;
    ASSERT_EQ(KcDataConverter::readString("N", p, &value, 1), 0);
    EXPECT_EQ(value, "again");

    // Characters XML cannot carry are left out, and a comment never ends or breaks early:
    // the document reads back.
    p = parent("<P/>");
    // The literal is split after \x01 because the b would otherwise be read as a further
    // hexadecimal digit. The control character, U+FFFF and the lone surrogate are dropped, while
    // the tab, which XML allows, stays.
    EXPECT_EQ(KcDataConverter::writeString("S", QString("a\x01" "b\tc") + QChar(0xFFFF) + QChar(0xD800) + "d", p, true), 0);
    KcDataConverter::addComment("a -- b --- c-", p);
    const QString written = document.toString(-1);
    QDomDocument again;
    ASSERT_TRUE(again.setContent(written)) << written.toStdString();
    EXPECT_EQ(again.documentElement().firstChildElement("S").text(), "ab\tcd");
    // XML forbids two hyphens in a row inside a comment and a hyphen right before its end. A space
    // goes between neighbouring hyphens and after a final one, so "---" becomes "- - -" and "c-"
    // becomes "c- ".
    EXPECT_EQ(again.documentElement().lastChild().nodeValue(), "a - - b - - - c- ");
}

// A coefficient that is no number counts as 0.0, so the ones after it keep their position: 1, x,
// -2.5 gives 1, 0, -2.5. Without coef children, the text of the parent itself is taken as a single
// number, and the list is empty if that does not convert.
TEST_F(KcDataConverterFields, NumberListsAndCoefficients)
{
    const struct
    {
        QByteArray xml;
        QList<double> values;
    } cases[] = {
        {"<P><coef>1</coef><coef>x</coef><!-- c --><coef>-2.5</coef></P>", {1.0, 0.0, -2.5}},
        {"<P>2.5</P>", {2.5}},
        {"<P>x</P>", {}},
        {"<P/>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        EXPECT_EQ(KcDataConverter::readDoubleList(parent(c.xml), "coef"), c.values);
    }
    const QDomElement p = parent("<P><K><coef>1</coef></K><K><coef>2</coef><coef>3</coef></K></P>");
    // Filled beforehand to show that a successful read replaces the list and does not append to
    // it. The failed read at index 2 then leaves the last good values.
    QList<double> coefficients{9.0};
    EXPECT_EQ(KcDataConverter::readCoefficients("K", p, &coefficients, 1), 0);
    EXPECT_EQ(coefficients, QList<double>({2.0, 3.0}));
    EXPECT_EQ(KcDataConverter::readCoefficients("K", p, &coefficients, 2), -4);
    EXPECT_EQ(coefficients, QList<double>({2.0, 3.0}));
    EXPECT_EQ(KcDataConverter::childElements(parent("<P><a/><!-- a --><b/><a>x</a></P>"), "a").size(), 2);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// Flattens nested elements into a map whose keys are the element names joined by slashes. The Type
// attribute decides what kind of value is stored.
TEST_F(KcDataConverterFields, InformationTree)
{
    const QDomElement p = parent("<Context>"
                                 "<Camera><Model Type=\"String\">X</Model><Bits Type=\"Int\">12</Bits></Camera>"
                                 "<!-- skipped -->"
                                 "<Objective Type=\"Double\">20</Objective>"
                                 "<Bad Type=\"Int\">z</Bad>"
                                 "<Flag Type=\"Boolean\">1</Flag>"
                                 "<Poly Type=\"Polynomial\"><coef>1</coef><coef>0.5</coef></Poly>"
                                 "<One Type=\"Polynomial\">4</One>"
                                 "<Empty/>"
                                 "<A><B><C>deep</C></B></A>"
                                 "<Mixed>x<Part>1</Part><!-- c -->y</Mixed>"
                                 "</Context>");
    // One key that the tree also holds, to be overwritten by 20.0, and one that it lacks, to be
    // kept: the map is merged into and not cleared.
    QMap<QString, QVariant> map{{"Objective", 10.0}, {"Other", "kept"}};
    EXPECT_EQ(KcDataConverter::readInfoMap("Context", document, &map, 0), 0);
    // An Int that does not convert is stored as 0 without a message, a Boolean stays the string
    // "1", and an empty element is present with an invalid value. A single number under Polynomial
    // becomes a list of one.
    const QMap<QString, QVariant> expected{
        {"Camera/Model", QString("X")}, {"Camera/Bits", 12}, {"Objective", 20.0}, {"Bad", 0}, {"Flag", QString("1")},
        {"Poly", QVariantList{1.0, 0.5}}, {"One", QVariantList{4.0}}, {"Empty", QVariant()},
        {"A/B/C", QString("deep")}, {"Other", QString("kept")},
        // Its own text, whole; its child's text is the child's value.
        {"Mixed", QString("xy")}, {"Mixed/Part", QString("1")},
    };
    // Compared first because value() on a missing key returns an invalid QVariant, which would
    // look the same as the entry for the empty element.
    EXPECT_EQ(map.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // The type is checked on its own because QVariant can treat different numeric types as
        // equal, such as the integer 20 and the double 20.0.
        EXPECT_EQ(map.value(it.key()).userType(), it.value().userType());
        EXPECT_EQ(map.value(it.key()), it.value());
    }
    EXPECT_EQ(KcDataConverter::readInfoMap("Context", document, &map, 1), -4);

    // With a prefix, below an element of its own.
    QMap<QString, QVariant> prefixed;
    // The prefix goes in front of the name of the starting element itself, which is why the key
    // holds A as well as Root.
    KcDataConverter::readInfoTree(p.firstChildElement("A"), "Root/", &prefixed);
    EXPECT_EQ(prefixed, (QMap<QString, QVariant>{{"Root/A/B/C", QString("deep")}}));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// Both readers find the component by its Id and use the first matching block, so the second
// Context and the second Device have no effect. They differ when the block is absent: a missing
// Context gives -4, a missing Device counts as no properties and gives 0.
TEST_F(KcDataConverterFields, ContextAndDevicePropertiesOfAComponent)
{
    KcDataConverter converter;
    ASSERT_EQ(converter.parse("<Description>"
                              "<Component Type=\"Camera\" Id=\"Cam\">"
                              "<Context><Key Type=\"String\">first</Key></Context>"
                              "<Context><Key Type=\"String\">second</Key></Context>"
                              "<Device><property name=\"port\">COM3</property><!-- c -->"
                              "<property name=\"port\">COM4</property><property>anonymous</property></Device>"
                              "<Device><property name=\"late\">no</property></Device>"
                              "</Component>"
                              "<Component Type=\"Osa\" Id=\"Bare\"/>"
                              "</Description>"),
              0);
    QMap<QString, QVariant> context{{"Key", "old"}, {"Other", 1}};
    EXPECT_EQ(converter.readContextInfo("Cam", &context), 0);
    EXPECT_EQ(context, (QMap<QString, QVariant>{{"Key", QString("first")}, {"Other", 1}}));
    EXPECT_EQ(converter.readContextInfo("Bare", &context), -4);
    EXPECT_EQ(converter.readContextInfo("None", &context), -3);

    QHash<QString, QString> properties{{"kept", "yes"}};
    EXPECT_EQ(converter.readDeviceProperties("Cam", &properties), 0);
    // Among properties of one name the last wins, so COM4 replaces COM3. A property without a name
    // is kept under the empty key, and entries already in the hash survive.
    EXPECT_EQ(properties, (QHash<QString, QString>{{"kept", "yes"}, {"port", "COM4"}, {"", "anonymous"}}));
    EXPECT_EQ(converter.readDeviceProperties("Bare", &properties), 0);
    EXPECT_EQ(converter.readDeviceProperties("None", &properties), -3);
    EXPECT_EQ(log.takeFailures(),
              QStringList({"Id None not found", "Configuration for device None isn't found."}));
}

// Default overrides: each child but comments is one operation named by "Tag", with its
// flags and its typed value (or none).
TEST_F(KcDataConverterFields, DefaultOverridesOfAComponent)
{
    KcDataConverter converter;
    ASSERT_EQ(converter.parse("<Description>"
                              "<Component Type=\"Camera\" Id=\"Cam\"><DefaultOverride>"
                              "<O Tag=\"Exposure Time\"><Value Type=\"Double\">0.25</Value></O>"
                              "<!-- note -->"
                              "<Any Tag=\"Cooler Status\"><ReadOnly>1</ReadOnly><Value Type=\"Boolean\">2</Value></Any>"
                              "<O Tag=\"Binning\"><Hidden>1</Hidden><Value Type=\"Choice\">3</Value>"
                              "<Value Type=\"Int\">9</Value></O>"
                              "<O Tag=\"Gain\"><Value Type=\"Int\">x</Value></O>"
                              "<O Tag=\"Mode\"><Hidden>z</Hidden><Value Type=\"Text\">a</Value></O>"
                              "<O/>"
                              "</DefaultOverride><DefaultOverride><O Tag=\"Late\"/></DefaultOverride></Component>"
                              "<Component Type=\"Osa\" Id=\"Bare\"/>"
                              "</Description>"),
              0);
    QList<KcOperation> list;
    EXPECT_EQ(converter.readDefaultOverrides("Cam", &list), 0);
    struct Expected {
        const char* name;
        bool readOnly;
        bool hidden;
        QVariant value;
    };
    // In the order of the document. The Boolean value 2 is true here, unlike in readBool(), where
    // 1 alone is true. Gain has the text x and becomes 0 without a message, while the unreadable
    // Hidden flag of Mode counts as false and is logged.
    const QList<Expected> expected = {
        {"Exposure Time", false, false, 0.25}, {"Cooler Status", true, false, true},
        {"Binning", false, true, QVariant()}, // a choice without items has no value yet
        {"Gain", false, false, 0},            {"Mode", false, false, QVariant()},
        {"", false, false, QVariant()},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (int i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.at(i).name(), expected.at(i).name);
        EXPECT_EQ(list.at(i).isReadOnly(), expected.at(i).readOnly);
        EXPECT_EQ(list.at(i).isHidden(), expected.at(i).hidden);
        EXPECT_EQ(list.at(i).value(), expected.at(i).value);
    }
    // value() gives nothing for a choice that has no items yet, so the stored index is read from
    // the entry itself. It is 3, from the first Value, and not 9 from the second.
    const auto* choice = dynamic_cast<const KcOpEntryChoice*>(list.at(2).entry());
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->index(), 3);
    // An unknown value type and a missing Value both leave the operation without an entry. The
    // operation is still listed, with its name and flags.
    EXPECT_EQ(list.at(4).entry(), nullptr);
    EXPECT_EQ(list.at(5).entry(), nullptr);
    EXPECT_EQ(log.takeFailures(), QStringList({"The field: Hidden is present but not an integer number",
                                               "Cannot read value (type = Text)"}));

    EXPECT_EQ(converter.readDefaultOverrides("Bare", &list), -4);
    EXPECT_EQ(converter.readDefaultOverrides("None", &list), -3);
    // Neither failed call has changed the list filled before. A component without overrides gives
    // -4 without a message, while an unknown Id is logged.
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(log.takeFailures(), QStringList({"Id None not found"}));
}


// A value read from a description is the whole text of its element, as the description is
// parsed: comments and processing instructions among its text are no part of it, CDATA
// sections and references are text. A field, the numbers of a coefficient list, an
// override's value and a context value, typed or not, each read the hand-known value.
TEST_F(KcDataConverterFields, DescriptionValuesAreTheWholeTextOfTheirElement)
{
    // The markup put inside an element, the text that must be read from it, and that text as a
    // number. Numbers in comments and processing instructions are there to be noticed if they leak
    // into the value.
    const struct {
        const char* written;
        const char* text;
        double number;
    } cases[] = {
        {"<!--7-->5", "5", 5},
        {"<!--99-->0.2", "0.2", 0.2},
        {"1<!--x-->.5", "1.5", 1.5},
        {"<?p 9?>3<?p 4?>", "3", 3},
        {"0.<![CDATA[25]]>", "0.25", 0.25},
        {"&#50;&#x2E;5", "2.5", 2.5},
        {"-1&#46;<!--x--><![CDATA[2]]>5<?p?>", "-1.25", -1.25},
        {"1<!--c-->2", "12", 12},
        {"<![CDATA[3]]>4", "34", 34},
        {"<![CDATA[7]]><![CDATA[.]]><!--x-->2<?p?>5", "7.25", 7.25},
        {"6", "6", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        KcDataConverter converter;
        // arg() replaces each %1 in the template, so the same markup reaches every reader in a
        // single document. A reader that took just the first text node would get 1 where 1.5 is
        // written around a comment.
        const QString xml = QString("<Description><Component Type=\"Camera\" Id=\"Cam\"><F>%1</F>"
                                    "<K><coef>%1</coef><coef>%1</coef></K><DefaultOverride><O Tag=\"T\">"
                                    "<Value Type=\"Double\">%1</Value></O></DefaultOverride>"
                                    "<Context><Untyped>%1</Untyped><Text Type=\"String\">%1</Text>"
                                    "<Number Type=\"Double\">%1</Number></Context></Component>"
                                    "</Description>")
                                .arg(c.written);
        ASSERT_EQ(converter.parse(xml.toUtf8()), 0);
        const QDomNode component = converter.findNodeById("Cam");
        QString text;
        ASSERT_EQ(KcDataConverter::readString("F", component, &text), 0);
        EXPECT_EQ(text, QString(c.text));
        double number = 0;
        ASSERT_EQ(KcDataConverter::readDouble("F", component, &number), 0);
        EXPECT_EQ(number, c.number);
        QList<double> coefficients;
        ASSERT_EQ(KcDataConverter::readCoefficients("K", component, &coefficients), 0);
        EXPECT_EQ(coefficients, QList<double>({c.number, c.number}));
        QList<KcOperation> overrides;
        ASSERT_EQ(converter.readDefaultOverrides("Cam", &overrides), 0);
        ASSERT_EQ(overrides.size(), 1);
        EXPECT_EQ(overrides.first().value(), QVariant(c.number));
        QMap<QString, QVariant> context;
        ASSERT_EQ(converter.readContextInfo("Cam", &context), 0);
        EXPECT_EQ(context, (QMap<QString, QVariant>{
                               {"Untyped", QString(c.text)}, {"Text", QString(c.text)}, {"Number", c.number}}));
    }
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// Reads the serial number, vendor, flip, rotation and gradient orientation in that order and stops
// at the first that fails, with -3. What was read before the failure stays in the result, and what
// comes after keeps its default.
TEST(KcDataConverterCamera, CameraElementsTable)
{
    struct Case
    {
        const char* what;
        QByteArray fields;
        int result;
        QStringList failures;
        KcCameraConfig expected;
    };
    // Builds an expected configuration. The name is fixed because each case in the table uses the
    // same component Id.
    const auto config = [](const QString& sn, int vendor, bool flip, int rotation, int gradient,
                           const QMap<QString, QVariant>& context) {
        KcCameraConfig c;
        c.name = "Cam";
        c.serialNumber = sn;
        c.vendorId = vendor;
        c.verticalFlip = flip;
        c.rotation = rotation;
        c.gradientOrientation = gradient;
        c.contextInfo = context;
        return c;
    };
    // A flag that is present but unreadable logs two lines, one from the field reader and one from
    // the camera reader. A missing field logs the second line alone. An empty serial number is
    // accepted, and so is a missing Context, which leaves the context map empty.
    const Case cases[] = {
        {"all fields, two contexts",
         "<Sn>A-17</Sn><Mfg>Andor</Mfg><Flip>1</Flip><Rotation>90</Rotation><GradientOrientation>3</GradientOrientation>"
         "<Context><!-- c --><Camera><Model Type=\"String\">X</Model></Camera></Context>"
         "<Context><Late Type=\"Int\">1</Late></Context>",
         0, {}, config("A-17", 5, true, 90, 3, {{"Camera/Model", QString("X")}})},
        {"flip 2, rotation 45, empty serial, vendor in another case, no context",
         "<Sn/><Mfg>andor</Mfg><Flip>2</Flip><Rotation>45</Rotation><GradientOrientation>0</GradientOrientation>", 0,
         {}, config("", 0, false, 45, 0, {})},
        {"flip not an integer",
         "<Sn>1</Sn><Mfg>Andor</Mfg><Flip>true</Flip><Rotation>0</Rotation><GradientOrientation>0</GradientOrientation>",
         -3, {"The field: Flip is present but not an integer number", "Unable to retrieve field"},
         config("1", 5, false, 0, 0, {})},
        {"rotation missing: the fields before it are kept",
         "<Sn>7</Sn><Mfg>Andor</Mfg><Flip>1</Flip><GradientOrientation>0</GradientOrientation>", -3,
         {"Unable to retrieve field"}, config("7", 5, true, 0, 0, {})},
        {"no vendor", "<Sn>7</Sn>", -3, {"Unable to retrieve field"}, config("7", 0, false, 0, 0, {})},
    };
    // Stands in for the vendor table so that the test does not depend on it. The comparison is
    // case-sensitive, so the lower-case spelling in the second case gives 0, and the read still
    // succeeds.
    const auto vendorIdOf = [](const QString& vendor) { return vendor == "Andor" ? 5 : 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        KcDataConverter converter;
        ASSERT_EQ(converter.parse("<Description><Component Type=\"Camera\" Id=\"Cam\">" + c.fields
                                  + "</Component></Description>"),
                  0);
        KcCameraConfig read;
        EXPECT_EQ(converter.readCamera("Cam", &read, vendorIdOf), c.result);
        EXPECT_EQ(log.takeFailures(), c.failures);
        // Fields are compared one by one, also after a failure, so that a mismatch names the field
        // and the partly filled result is checked too.
        EXPECT_EQ(read.name, c.expected.name);
        EXPECT_EQ(read.serialNumber, c.expected.serialNumber);
        EXPECT_EQ(read.vendorId, c.expected.vendorId);
        EXPECT_EQ(read.verticalFlip, c.expected.verticalFlip);
        EXPECT_EQ(read.rotation, c.expected.rotation);
        EXPECT_EQ(read.gradientOrientation, c.expected.gradientOrientation);
        EXPECT_EQ(read.contextInfo, c.expected.contextInfo);
    }

    testsupport::LogCapture log;
    KcDataConverter converter;
    ASSERT_EQ(converter.parse("<Description><Component Type=\"Camera\" Id=\"Cam\"/></Description>"), 0);
    KcCameraConfig read;
    // An unknown Id is found out before anything is stored, so even the name stays empty. The code
    // is the same -3 as for an unreadable field, and the message tells the two apart.
    EXPECT_EQ(converter.readCamera("Other", &read), -3);
    EXPECT_TRUE(read.name.isEmpty());
    EXPECT_EQ(log.takeFailures(), QStringList{"Camera Other not found"});
}

} // namespace

/*
 * Checks the static filter wheel driver against a simulated controller on a pseudo-terminal, from
 * the bytes of a frame up to lookups by filter name. A name is resolved to a slot first, the slot
 * goes out in a checksummed frame, and the reply is validated before its status text becomes a
 * result code. The port search is run with a refusing controller ahead of the right one, with a
 * refusing one alone, and with no port. The last test needs no port, since it only turns
 * configuration records into filter objects.
 */
#include "devices/KcStaticFilterWheel.h"
#include "devices/filter/KcStaticFilter.h"
#include "devices/filter/KcStaticFilterBb.h"

#include "KdStaticWheelSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A band-pass filter, or the broadband position for a negative wavelength.
QSharedPointer<KcStaticFilter> staticFilter(const QString& name, int slot, double wavelength)
{
    // The slot doubles as the second scale coefficient, so a registration read back shows which
    // filter it came from: Green in slot 3 gives {1.0, 3.0}.
    KcFilterRegistration registration;
    registration.scaleHorizontal = {1.0, double(slot)};
    if (wavelength < 0)
        return QSharedPointer<KcStaticFilterBb>::create(name, slot, registration);
    return QSharedPointer<KcStaticFilter>::create(name, slot, 10.0, wavelength, registration);
}

// Puts an accepting controller on COM3, which leaves COM1 free for a test to place another one
// ahead of it. Members are destroyed in reverse order, so the port goes first and the clock
// outlives the scope that points to it.
class StaticWheelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The port takes the simulator as an argument, so the simulator has to exist first. A
        // failed assertion here keeps the test body from running.
        sim = std::make_shared<KdStaticWheelSim>();
        pty = std::make_unique<KdPtyPort>(folder.path(), 3, sim);
        ASSERT_TRUE(pty->ok());
    }
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdStaticWheelSim> sim;
    std::unique_ptr<KdPtyPort> pty;
};

} // namespace

TEST(StaticWheelFrames, ChecksumsAndStatusTable)
{
    // The two hex digits are the low byte of the sum of the characters between "$" and "#": for
    // "00S" that is 0x30 + 0x30 + 0x53 = 0xB3.
    EXPECT_EQ(KcStaticFilterWheel::frame("S"), "$00S#B3\r");
    EXPECT_EQ(KcStaticFilterWheel::frame("203"), "$00203#F5\r");
    // NAK codes start at -3 and ACK codes other than 00 at -5, skipping -6, which the wheel
    // returns for an unknown filter name. A text that is no status, such as the slot reply "0A",
    // counts as success.
    const std::pair<const char*, int> table[] = {{"NAK00", -3}, {"NAK01", -4},    {"ACK00", 0},
                                                 {"ACK01", -5}, {"ACK02", -7},    {"ACK03", -8},
                                                 {"STATUS00", 0}, {"STATUS01", -5}, {"STATUS02", -7},
                                                 {"0A", 0},     {"ACK00 ", 0}};
    for (const auto& row : table)
        EXPECT_EQ(KcStaticFilterWheel::statusResult(row.first), row.second) << row.first;
}

TEST_F(StaticWheelFixture, SearchSettingsAndRequests)
{
    // COM1 answers but refuses; COM3 is the controller.
    auto refusing = std::make_shared<KdStaticWheelSim>();
    // NAK00 maps to -3, so the search has a reason to go on to COM3 although COM1 sent a
    // well-formed reply.
    refusing->statusText = "NAK00";
    KdPtyPort first(folder.path(), 1, refusing);
    KcStaticFilterWheel wheel;
    EXPECT_EQ(wheel.open(), 0);
    EXPECT_EQ(first.received(), "$00S#B3\r");
    EXPECT_EQ(pty->received(), "$00S#B3\r");
    EXPECT_EQ(kdBaudOf(pty->lineSettings()), 19200u);

    wheel.setFilters({staticFilter("Green", 3, 532), staticFilter("Open", 7, -1), staticFilter("Blue", 2, 450)});
    // The order is neither the given one nor that of the slots, as Open sits in slot 7 yet comes
    // first. It agrees with rising wavelength when the broadband position counts as -1.
    EXPECT_EQ(wheel.filterNames(), (QStringList{"Open", "Blue", "Green"}));
    pty->clearReceived();
    EXPECT_EQ(wheel.setFilter("Green"), 0);
    // The slot follows the command digit 2 as two digits, so slot 3 is sent as "203".
    EXPECT_EQ(pty->received(), "$00203#F5\r");
    EXPECT_EQ(sim->slot, 3);
    QString name;
    EXPECT_EQ(wheel.getCurrentFilter(name), 0);
    EXPECT_EQ(name, "Green");

    pty->clearReceived();
    // Names are matched with case, and an unknown one fails before anything is written to the
    // port.
    EXPECT_EQ(wheel.setFilter("green"), -6);
    EXPECT_EQ(pty->received(), "");

    sim->withState([&] { sim->slot = 10; }); // "0A": no filter there
    name = "kept";
    // An empty slot is no error: the call returns 0 and leaves the name untouched, so a caller
    // can't tell from the result alone that no filter was found.
    EXPECT_EQ(wheel.getCurrentFilter(name), 0);
    EXPECT_EQ(name, "kept");
    int slot = 0;
    EXPECT_EQ(wheel.queryHex("P", slot), 0);
    EXPECT_EQ(slot, 10);

    bool broadband = false;
    EXPECT_EQ(wheel.isBroadband("Open", broadband), 0);
    EXPECT_TRUE(broadband);
    double fwhm = 0, wavelength = 0;
    EXPECT_EQ(wheel.getFwhm("Open", fwhm), 0);
    EXPECT_EQ(fwhm, -1.0);
    EXPECT_EQ(wheel.getWavelength("Blue", wavelength), 0);
    EXPECT_EQ(wavelength, 450.0);
    KcFilterRegistration registration;
    EXPECT_EQ(wheel.getRegistration("Green", registration), 0);
    EXPECT_EQ(registration.scaleHorizontal, (QVector<double>{1.0, 3.0}));
    EXPECT_EQ(wheel.getFwhm("Red", fwhm), -6);
}

TEST_F(StaticWheelFixture, RepliesAreCheckedBeforeUse)
{
    KcStaticFilterWheel wheel;
    ASSERT_EQ(wheel.open(), 0);
    const std::string good = KdStaticWheelSim::replyFrame("ACK00");
    // "ACK00" has the checksum 8F; the same reply with "8f" is refused.
    ASSERT_EQ(good.substr(good.size() - 2), "8F");
    // Only the last digit changes, from "8F" to "8f". The value is the same in hex, so the refusal
    // shows that the digits are compared as text in upper case.
    const std::string lowerCase = good.substr(0, good.size() - 1) + "f";
    struct Case
    {
        std::string reply;
        int result;
    };
    // A malformed frame gives -1 and an empty or absent reply -2. Only a frame that passes these
    // checks gets its status text translated, as with NAK01 to -4.
    const Case cases[] = {
        {good, 0},
        {KdStaticWheelSim::replyFrame("NAK01"), -4},
        {KdStaticWheelSim::replyFrame("ACK03"), -8},
        {"$00ACK00#00", -1},                          // wrong checksum
        {"00ACK00#" + good.substr(good.size() - 2), -1}, // no "$"
        {"$ACK#" + good.substr(good.size() - 2), -1},    // no "00"
        {"$00ACK00#", -1},                             // checksum digits missing
        {"#00$", -1},                                  // markers out of order
        {"", -2},
        {lowerCase, -1},
        {"<silent>", -2},
    };
    for (const Case& c : cases) {
        sim->script("S", c.reply);
        EXPECT_EQ(wheel.queryStatus(), c.result) << c.reply;
    }
}

// A search that finds no controller tries every port and logs why, before its result: the
// port folder, the ports tried and why each failed (before, only "Failure to initialize" was
// told, by the loader).
TEST(StaticWheelSearch, NoControllerTriesEveryPortAndSaysWhy)
{
    KdPortFolder folder;
    const QString ports = QString::fromStdString(folder.path());
    struct Case
    {
        const char* what;
        const char* refusal; // the status of a controller on COM1 that refuses; none when null
        int result;
        QString logged;
    };
    const Case cases[] = {
        {"no port listed", nullptr, -1,
         "Static filter wheel not found: no serial port is listed in " + ports + " (COM1 to COM254)"},
        {"a controller that refuses", "NAK00", -3,
         "Static filter wheel not found: no serial port of " + ports + " answered as the device (tried COM1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the condition so that the port still exists while the wheel searches.
        std::unique_ptr<KdPtyPort> refusing;
        if (c.refusal) {
            auto sim = std::make_shared<KdStaticWheelSim>();
            sim->statusText = c.refusal;
            refusing = std::make_unique<KdPtyPort>(folder.path(), 1, sim);
            ASSERT_TRUE(refusing->ok());
        }
        testsupport::LogCapture log("WRN");
        KcStaticFilterWheel wheel;
        EXPECT_EQ(wheel.open(), c.result);
        EXPECT_EQ(log.takeFailures(), QStringList{c.logged});
        // With no filters set, the name lookup fails with -6 even though the wheel never opened.
        EXPECT_EQ(wheel.setFilter("x"), -6);
    }
}

TEST(StaticWheelFilters, MadeFromTheDescriptionRecord)
{
    KcStaticFilterWheelConfig config;
    KcStaticFilterConfig bandPass;
    bandPass.name = "Green";
    bandPass.slot = 3;
    bandPass.fwhm = 12.5;
    bandPass.wavelength = 532.0;
    bandPass.registration.translateVertical = {0.5};
    KcStaticFilterConfig open;
    open.name = "Open";
    open.slot = 1;
    open.fwhm = 7.0; // a broadband position has no band, whatever the record says
    open.wavelength = 600.0;
    open.broadband = true;
    config.filters << bandPass << open;

    const QList<QSharedPointer<KcStaticFilter>> filters = KcStaticFilterWheel::createFilters(config);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0]->getName(), "Green");
    EXPECT_EQ(filters[0]->getType(), FilterStatic);
    EXPECT_EQ(filters[0]->getSlot(), 3);
    EXPECT_EQ(filters[0]->getFwhm(), 12.5);
    EXPECT_EQ(filters[0]->getWavelength(), 532.0);
    EXPECT_EQ(filters[0]->getRegistration().translateVertical, QVector<double>{0.5});
    EXPECT_EQ(filters[1]->getName(), "Open");
    EXPECT_EQ(filters[1]->getType(), FilterStaticBroadband);
    EXPECT_EQ(filters[1]->getSlot(), 1);
    // Both values come back as -1, so the 7.0 and 600.0 of the record are dropped once its
    // broadband flag is set.
    EXPECT_EQ(filters[1]->getFwhm(), -1.0);
    EXPECT_EQ(filters[1]->getWavelength(), -1.0);
    EXPECT_TRUE(KcStaticFilterWheel::createFilters(KcStaticFilterWheelConfig()).isEmpty());
}

/*
 * Creates drivers through the factory of each instrument family and checks the result code, the
 * concrete class and how the parameter list is read. A table of deferred calls runs through one
 * template helper, which turns each creation into a code and a class name to compare. Further
 * tests pass parameters to virtual drivers and read them back through the driver's getters, which
 * shows how keys, quotes and repeated entries are treated. The last test loads the driver library
 * at run time, looks its functions up by mangled name and creates, uses and destroys drivers
 * through them.
 */
#include "KdFilterWheel.h"
#include "KdGalvanometer.h"
#include "KdOpticSpectrumAnalyzer.h"
#include "KdPluginLibrary.h"
#include "KdPowerMeter.h"
#include "KdSpectrographPrinceton.h"
#include "KdXYStage.h"

#include "KdFactoryParameters.h"
#include "KdFilterWheelThorlab.h"
#include "KdFilterWheelVirtual.h"
#include "KdGalvanometerQuarvo.h"
#include "KdGalvanometerVirtual.h"
#include "KdOpticSpectrumAnalyzerAndo.h"
#include "KdOpticSpectrumAnalyzerVirtual.h"
#include "KdPowerMeterKinds.h"
#include "KdSpectrographPrincetonSP2300i.h"
#include "KdSpectrographPrincetonVirtual.h"
#include "KdXYStageKinds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

typedef std::list<std::string> Params;

// Creates through a family's factory: result code and the kind created (empty when none).
struct Made
{
    int result;
    std::string kind;
};

// Interface is deduced from the factory's last parameter, so one helper serves all the families.
// typeid on the dereferenced pointer names the concrete class, which needs a polymorphic
// interface, and the plain delete needs a virtual destructor there. If the factory leaves the
// pointer null, kind is empty and the delete does nothing.
template <typename Interface>
Made make(int (*create)(const std::string&, const Params&, Interface**), const std::string& type,
          const Params& params)
{
    Interface* created = nullptr;
    const int result = create(type, params, &created);
    Made made{result, created ? typeid(*created).name() : ""};
    delete created;
    return made;
}

// Gives the expected name by the same typeid route as make(). The text of name() depends on the
// compiler, so the two results are compared with each other and not with a literal.
template <typename T>
std::string kind()
{
    return typeid(T).name();
}

struct FactoryCase
{
    // A label for failure messages only; the key that selects the driver is inside call.
    const char* family;
    // Creation is deferred to the test loop, so building the table creates no driver.
    std::function<Made()> call;
    int result;
    std::string kind;
};

// The lambdas capture by value because they run after this function has returned; a reference to
// none, serial, empty or lower would dangle by then.
std::vector<FactoryCase> factoryCases()
{
    const Params none;
    const Params serial = {"SerialNumber=12AB"};
    const Params empty = {"SerialNumber="};
    // Parameter keys are case-sensitive: this list gives the wheel factory's -11, the same code as
    // no serial number at all.
    const Params lower = {"serialnumber=12AB"};
    // The codes differ between families, and callers may depend on them. An unknown kind gives -10
    // for the wheel and the analyser but -1 for the others. For the Thorlabs wheel a missing
    // serial number is -11 and an empty one -2, while the Ando analyser answers -11 to both. Kind
    // names match by exact case: "virtual" is not "Virtual", and the analyser has its own names
    // with the OSA_ prefix.
    return {
        {"galvo Virtual", [=] { return make(&KdGalvanometerFactory::create, "Virtual", none); }, 0,
         kind<KdGalvanometerVirtual>()},
        {"galvo QuarvoLab", [=] { return make(&KdGalvanometerFactory::create, "QuarvoLab", none); }, 0,
         kind<KdGalvanometerQuarvo>()},
        {"galvo virtual", [=] { return make(&KdGalvanometerFactory::create, "virtual", none); }, -1, ""},
        {"spectro Virtual", [=] { return make(&KdSpectrographPrincetonFactory::create, "Virtual", none); }, 0,
         kind<KdSpectrographPrincetonVirtual>()},
        {"spectro SP2300i", [=] { return make(&KdSpectrographPrincetonFactory::create, "SP2300i", none); }, 0,
         kind<KdSpectrographPrincetonSP2300i>()},
        {"spectro sp2300i", [=] { return make(&KdSpectrographPrincetonFactory::create, "sp2300i", none); }, -1, ""},
        {"wheel Virtual", [=] { return make(&KdFilterWheelFactory::create, "Virtual", none); }, 0,
         kind<KdFilterWheelVirtual>()},
        {"wheel Thorlabs", [=] { return make(&KdFilterWheelFactory::create, "Thorlabs", serial); }, 0,
         kind<KdFilterWheelThorlab>()},
        {"wheel Thorlabs no serial", [=] { return make(&KdFilterWheelFactory::create, "Thorlabs", none); }, -11, ""},
        {"wheel Thorlabs empty", [=] { return make(&KdFilterWheelFactory::create, "Thorlabs", empty); }, -2, ""},
        {"wheel Thorlabs lower key", [=] { return make(&KdFilterWheelFactory::create, "Thorlabs", lower); }, -11,
         ""},
        {"wheel virtual", [=] { return make(&KdFilterWheelFactory::create, "virtual", none); }, -10, ""},
        {"osa virtual", [=] { return make(&KdOpticSpectrumAnalyzerFactory::create, "OSA_VIRTUAL", none); }, 0,
         kind<KdOpticSpectrumAnalyzerVirtual>()},
        {"osa ando", [=] { return make(&KdOpticSpectrumAnalyzerFactory::create, "OSA_ANDO", serial); }, 0,
         kind<KdOpticSpectrumAnalyzerAndo>()},
        {"osa ando empty", [=] { return make(&KdOpticSpectrumAnalyzerFactory::create, "OSA_ANDO", empty); }, -11,
         ""},
        {"osa ando none", [=] { return make(&KdOpticSpectrumAnalyzerFactory::create, "OSA_ANDO", none); }, -11, ""},
        {"osa unknown", [=] { return make(&KdOpticSpectrumAnalyzerFactory::create, "Virtual", serial); }, -10, ""},
        {"xy Virtual", [=] { return make(&KdXYStageFactory::create, "Virtual", serial); }, 0,
         kind<KdXYStageASIVirtual>()},
        {"xy MS2000", [=] { return make(&KdXYStageFactory::create, "MS2000", {"anything", "=="}); }, 0,
         kind<KdXYStageASIMS2000>()},
        {"xy ms2000", [=] { return make(&KdXYStageFactory::create, "ms2000", none); }, -1, ""},
        {"xyz Virtual", [=] { return make(&KdXYZStageFactory::create, "Virtual", none); }, 0,
         kind<KdXYZStageASIVirtual>()},
        {"xyz MS2000", [=] { return make(&KdXYZStageFactory::create, "MS2000", serial); }, 0,
         kind<KdXYZStageASIMS2000>()},
        {"xyz XY", [=] { return make(&KdXYZStageFactory::create, "XY", none); }, -1, ""},
        {"meter Virtual", [=] { return make(&KdPowerMeterFactory::create, "Virtual", none); }, 0,
         kind<KdPowerMeterVirtual>()},
        {"meter Gentec", [=] { return make(&KdPowerMeterFactory::create, "Gentec", none); }, 0,
         kind<KdPowerMeterGentec>()},
        {"meter gentec", [=] { return make(&KdPowerMeterFactory::create, "gentec", none); }, -1, ""},
    };
}

// Both the code and the class are compared, so a factory that returns 0 but builds another kind
// fails here, and so does one that returns an error yet still hands out an object.
TEST(DriverFactories, EveryFamilyCreatesItsKindsByExactKey)
{
    for (const FactoryCase& c : factoryCases()) {
        const Made made = c.call();
        EXPECT_EQ(made.result, c.result) << c.family;
        EXPECT_EQ(made.kind, c.kind) << c.family;
    }
}

// The out pointer is checked ahead of the kind: for the wheel and the analyser an unknown name
// normally gives -10, but with a null pointer "nonsense" gives -1.
TEST(DriverFactories, NullOutPointerGivesMinusOneInEveryFamily)
{
    const Params serial = {"SerialNumber=12AB"};
    for (const std::string type : {"Virtual", "QuarvoLab"})
        EXPECT_EQ(KdGalvanometerFactory::create(type, serial, nullptr), -1);
    for (const std::string type : {"Virtual", "SP2300i"})
        EXPECT_EQ(KdSpectrographPrincetonFactory::create(type, serial, nullptr), -1);
    for (const std::string type : {"Virtual", "Thorlabs", "nonsense"})
        EXPECT_EQ(KdFilterWheelFactory::create(type, serial, nullptr), -1) << type;
    for (const std::string type : {"OSA_VIRTUAL", "OSA_ANDO", "nonsense"})
        EXPECT_EQ(KdOpticSpectrumAnalyzerFactory::create(type, serial, nullptr), -1) << type;
    EXPECT_EQ(KdXYStageFactory::create("Virtual", serial, nullptr), -1);
    EXPECT_EQ(KdXYZStageFactory::create("MS2000", serial, nullptr), -1);
    for (const std::string type : {"Virtual", "Gentec", "Thorlabs", "nonsense"})
        EXPECT_EQ(KdPowerMeterFactory::create(type, serial, nullptr), -1) << type;
}

// Destroying null must do nothing. The wheel and analyser functions also report 0 for it; for the
// other families the check is that the call returns.
TEST(DriverFactories, DestroyAcceptsNull)
{
    EXPECT_EQ(KdFilterWheelFactory::destroy(nullptr), 0);
    EXPECT_EQ(KdOpticSpectrumAnalyzerFactory::destroy(nullptr), 0);
    KdGalvanometerFactory::destroy(nullptr);
    KdSpectrographPrincetonFactory::destroy(nullptr);
    KdXYStageFactory::destroy(nullptr);
    KdXYZStageFactory::destroy(nullptr);
    KdPowerMeterFactory::destroy(nullptr);
}

// A parameter list and the serial number the virtual galvanometer should report for it.
struct QuotedCase
{
    Params params;
    std::string serial;
};

// The last parameter that starts with the key wins, so "12AB" followed by "34CD" gives 34CD. Only
// the outer quotes are removed: a value written "a"b" keeps its inner quote, and a missing closing
// quote is tolerated. Without an opening quote the whole parameter comes back, key included, as in
// SerialNumber=12AB. A key that merely ends in SerialNumber, such as OldSerialNumber, does not
// match.
TEST(DriverFactories, QuotedValueRuleTakesParametersThatStartWithTheKey)
{
    const std::vector<QuotedCase> cases = {
        {{}, ""},
        {{"SerialNumber=\"12AB\""}, "12AB"},
        {{"SerialNumber=\"12AB\"", "SerialNumber=\"34CD\""}, "34CD"},
        {{"SerialNumber=12AB"}, "SerialNumber=12AB"},
        {{"SerialNumber=\"12AB"}, "12AB"},
        {{"SerialNumber=\"a\"b\""}, "a\"b"},
        // The key inside another parameter's value is not the key.
        {{"SerialNumber=\"12AB\"", "Name=\"SerialNumber=\"99\"\""}, "12AB"},
        {{"OldSerialNumber=\"99\""}, ""},
    };
    for (const QuotedCase& c : cases) {
        KdGalvanometer* galvo = nullptr;
        ASSERT_EQ(KdGalvanometerFactory::create("Virtual", c.params, &galvo), 0);
        // The getter has to overwrite this text even when no serial number was given; those cases
        // expect an empty string, not "untouched".
        std::string serial = "untouched";
        galvo->getSerialNumber(&serial);
        EXPECT_EQ(serial, c.serial);
        KdGalvanometerFactory::destroy(galvo);
    }
}

// Unlike the quoted rule, this split leaves the quotes in the value. Four inputs give two entries:
// "noequals" adds none, and "A=d" replaces the value stored for "A=b=c", so the last entry wins
// here too.
TEST(DriverFactories, KeySplitRuleKeepsTheValueAsWritten)
{
    const auto values = kdSplitParameters({"SerialNumber=\"12AB\"", "noequals", "A=b=c", "A=d"});
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("SerialNumber"), "\"12AB\"");
    EXPECT_EQ(values.at("A"), "d");
}

// Gratings are collected from every matching parameter instead of the last one winning. The
// repeated "600 g/mm" stays in the list, since removing it would shift the positions of the names
// after it. "XGratingName" is ignored because the key must stand at the start.
TEST(DriverFactories, VirtualSpectrographCollectsGratingNamesInOrder)
{
    KdSpectrographPrinceton* spectro = nullptr;
    ASSERT_EQ(KdSpectrographPrincetonFactory::create(
                  "Virtual",
                  {"GratingName=\"600 g/mm\"", "SerialNumber=\"S1\"", "GratingName=\"150 g/mm\"",
                   "GratingName=\"600 g/mm\"", "XGratingName=\"no\""},
                  &spectro),
              0);
    std::vector<std::string> names;
    spectro->getGratings(&names);
    EXPECT_EQ(names, (std::vector<std::string>{"600 g/mm", "150 g/mm", "600 g/mm"}));
    std::string serial;
    spectro->getSerialNumber(&serial);
    EXPECT_EQ(serial, "S1");
    KdSpectrographPrincetonFactory::destroy(spectro);
}

// The simulated spectrograph stands where its "Wavelength" says at power-on (0 without one);
// a value that is no finite number is refused.
TEST(DriverFactories, VirtualSpectrographStartsAtItsWavelength)
{
    const struct {
        Params params;
        int result;
        double nm;
    } cases[] = {
        {{"GratingName=\"1200 g/mm\""}, 0, 0.0},
        {{"GratingName=\"1200 g/mm\"", "Wavelength=\"546.5\""}, 0, 546.5},
        {{"Wavelength=\"near 500\""}, -1, 0.0},
        {{"Wavelength=\"inf\""}, -1, 0.0},
    };
    for (const auto& c : cases) {
        KdSpectrographPrinceton* spectro = nullptr;
        EXPECT_EQ(KdSpectrographPrincetonFactory::create("Virtual", c.params, &spectro), c.result);
        // A refused wavelength leaves the pointer null, so there is nothing to read or destroy.
        // The result above is checked with EXPECT so that the loop gets this far for the refused
        // cases.
        if (!spectro)
            continue;
        // Starting from -1 shows that the getter really writes the 0.0 expected when no wavelength
        // is given.
        double nm = -1.0;
        EXPECT_EQ(spectro->getWavelength(&nm), 0);
        EXPECT_EQ(nm, c.nm);
        KdSpectrographPrincetonFactory::destroy(spectro);
    }
}

// The shared library shows its factories and nothing else of the drivers.
TEST(DriverFamiliesLibrary, ExportsTheFactoriesOnly)
{
    // RTLD_NOW resolves all the library's function references at once, so an unresolved one fails
    // here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope; they are
    // reached through this handle.
    void* library = dlopen(CORVANE_DRIVER_FAMILIES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // These types must match the factory signatures exactly. dlsym returns an untyped pointer, so
    // after a change to a signature the compiler cannot warn about the casts below.
    typedef int (*GalvoCreate)(const std::string&, const Params&, KdGalvanometer**);
    typedef void (*GalvoDestroy)(KdGalvanometer*);
    typedef int (*WheelCreate)(const std::string&, const Params&, KdFilterWheel**);
    typedef int (*WheelDestroy)(KdFilterWheel*);
    // Mangled names of the exported functions.
    const char* const exported[] = {
        "_ZN21KdGalvanometerFactory6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS0_"
        "4listIS5_SaIS5_EEEPP14KdGalvanometer",
        "_ZN21KdGalvanometerFactory7destroyEP14KdGalvanometer",
        "_ZN20KdFilterWheelFactory6createERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS0_"
        "4listIS5_SaIS5_EEEPP13KdFilterWheel",
        "_ZN20KdFilterWheelFactory7destroyEP13KdFilterWheel",
        "_ZN30KdOpticSpectrumAnalyzerFactory7destroyEP23KdOpticSpectrumAnalyzer",
        "_ZN30KdSpectrographPrincetonFactory7destroyEP23KdSpectrographPrinceton",
        "_ZN16KdXYStageFactory7destroyEP9KdXYStage",
        "_ZN17KdXYZStageFactory7destroyEP10KdXYZStage",
        "_ZN19KdPowerMeterFactory7destroyEP12KdPowerMeter",
    };
    // The order of the list matters: entries 0 to 3 are called below as galvanometer create and
    // destroy, then wheel create and destroy. New names belong after them. Renaming a class or
    // changing a parameter type changes the mangled name and so breaks the lookup.
    for (const char* name : exported)
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // Driver classes and helpers stay hidden.
    EXPECT_EQ(dlsym(library, "_ZN21KdGalvanometerQuarvo4openEv"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN15KdPluginLibrary4loadEv"), nullptr);

    auto create = reinterpret_cast<GalvoCreate>(dlsym(library, exported[0]));
    auto destroy = reinterpret_cast<GalvoDestroy>(dlsym(library, exported[1]));
    // Stops the test before a null function pointer could be called.
    ASSERT_TRUE(create && destroy);
    KdGalvanometer* galvo = nullptr;
    ASSERT_EQ(create("Virtual", {"SerialNumber=\"G7\""}, &galvo), 0);
    ASSERT_EQ(galvo->open(), 0);
    std::string serial;
    EXPECT_EQ(galvo->getSerialNumber(&serial), 0);
    EXPECT_EQ(serial, "G7");
    // The object goes back to the library that created it, so allocation and release stay on the
    // same side.
    destroy(galvo);

    auto wheelCreate = reinterpret_cast<WheelCreate>(dlsym(library, exported[2]));
    auto wheelDestroy = reinterpret_cast<WheelDestroy>(dlsym(library, exported[3]));
    ASSERT_TRUE(wheelCreate && wheelDestroy);
    KdFilterWheel* wheel = nullptr;
    // The refused creation shows that error codes cross the library boundary too. The same pointer
    // then takes the virtual wheel, which accepts a move without an open call first.
    EXPECT_EQ(wheelCreate("Thorlabs", {}, &wheel), -11);
    ASSERT_EQ(wheelCreate("Virtual", {}, &wheel), 0);
    EXPECT_EQ(wheel->setPosition(4), 0);
    EXPECT_EQ(wheelDestroy(wheel), 0);
    // Loaded libraries stay loaded: dlclose would not unmap code still referenced.
}

} // namespace

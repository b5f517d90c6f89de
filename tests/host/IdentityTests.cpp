/*
 * Checks that the plug-in gives one consistent identity through every route a host reads: product
 * name, vendor, version, Fx|Tools category and stereo effect without MIDI. The fixture's scanned
 * description and a created instance's factory description go through the same field-by-field
 * checks. The instance is also asked directly about MIDI, latency, tail and programs. The module
 * tests parse the bundle's moduleinfo.json and check its factory block. They then require exactly
 * one audio module class and one controller class with that identity, each with its own class id
 * ending in the shared suffix.
 */
#include "HostedPlugin.h"

#include <set>

namespace
{
constexpr const char* productName = "Quorvane Session";
constexpr const char* vendor = "Quorvane";
constexpr const char* version = "0.1.1";

// The ids the wrapper derives from the manufacturer code Qvrn and the plug-in code
// Qvse end in those codes; changing either would orphan every saved project.
constexpr const char* classIdSuffix = "5176726E51767365";

// A missing file loads as empty text, and unparsable text gives a var that is not an object, so
// callers catch both cases with a single isObject check.
juce::var readModuleInfo()
{
    const auto file = HostedPlugin::getBundle().getChildFile ("Contents/Resources/moduleinfo.json");
    return juce::JSON::parse (file.loadFileAsString());
}

// Any var that is not an array yields an empty list, so an absent Sub Categories entry fails the
// comparison instead of dereferencing null.
juce::StringArray toStrings (const juce::var& array)
{
    juce::StringArray result;

    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            result.add (item.toString());

    return result;
}
} // namespace

//==============================================================================
using HostIdentity = HostedPluginTest;

TEST_F (HostIdentity, ScanAndFactoryDescribeAStereoEffect)
{
    ASSERT_NE (getDescription(), nullptr);

    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // The scan reads the bundle's moduleinfo.json; the instance asks the module's factory.
    struct Source
    {
        const char* name;
        juce::PluginDescription description;
    };

    // Both descriptions are copied into one list so the loop checks them alike. For the scan entry
    // the uniqueId check compares the description with itself, so only the factory entry can fail
    // it.
    const std::vector<Source> sources{ { "scan", *getDescription() }, { "factory", instance->getPluginDescription() } };

    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.name);
        const auto& d = source.description;
        EXPECT_EQ (d.name, productName);
        EXPECT_EQ (d.manufacturerName, vendor);
        EXPECT_EQ (d.version, version);
        EXPECT_EQ (d.category, "Fx|Tools");
        EXPECT_FALSE (d.isInstrument);
        EXPECT_EQ (d.pluginFormatName, "VST3");
        EXPECT_EQ (d.uniqueId, getDescription()->uniqueId);
    }

    // Channel counts are checked on the factory description only.
    const auto fromFactory = instance->getPluginDescription();
    EXPECT_EQ (fromFactory.numInputChannels, 2);
    EXPECT_EQ (fromFactory.numOutputChannels, 2);
}

TEST_F (HostIdentity, InstanceAnswersLikeAPlainEffect)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // The queries below run while a runner set to 48000 Hz and 512-sample blocks holds the
    // instance.
    BlockRunner runner (*instance, 48000.0, 512);

    EXPECT_EQ (instance->getName(), productName);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_FALSE (instance->isMidiEffect());
    EXPECT_FALSE (instance->supportsDoublePrecisionProcessing());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    // A single program gives the wrapper no program list, so the host has none to switch.
    EXPECT_EQ (instance->getNumPrograms(), 0);
}

//==============================================================================
TEST (ModuleInfo, FactoryNamesTheVendor)
{
    const auto info = readModuleInfo();
    ASSERT_TRUE (info.isObject()) << "moduleinfo.json is missing or not JSON";

    EXPECT_EQ (info["Name"].toString(), productName);
    EXPECT_EQ (info["Version"].toString(), version);

    const auto factory = info["Factory Info"];
    EXPECT_EQ (factory["Vendor"].toString(), vendor);
    EXPECT_EQ (factory["E-Mail"].toString(), "");
    EXPECT_TRUE (factory["URL"].toString().startsWith ("https://"));
    EXPECT_TRUE ((bool) factory["Flags"]["Unicode"]);
}

TEST (ModuleInfo, ComponentAndControllerClassesCarryTheProductIdentity)
{
    const auto info = readModuleInfo();
    ASSERT_TRUE (info.isObject()) << "moduleinfo.json is missing or not JSON";

    const auto* classes = info["Classes"].getArray();
    ASSERT_NE (classes, nullptr);

    std::set<juce::String> classIds;

    // An ASSERT inside this loop ends the whole test, so a wrong count for the audio module class
    // leaves the controller class unchecked.
    for (const auto* category : { "Audio Module Class", "Component Controller Class" })
    {
        SCOPED_TRACE (category);

        std::vector<juce::var> matching;

        for (const auto& c : *classes)
            if (c["Category"].toString() == category)
                matching.push_back (c);

        ASSERT_EQ (matching.size(), 1u);
        const auto& c = matching.front();

        EXPECT_EQ (c["Name"].toString(), productName);
        EXPECT_EQ (c["Vendor"].toString(), vendor);
        EXPECT_EQ (c["Version"].toString(), version);
        EXPECT_EQ (c["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ (toStrings (c["Sub Categories"]), juce::StringArray ("Fx", "Tools"));
        EXPECT_EQ ((int) c["Class Flags"], 0);
        EXPECT_EQ ((juce::int64) c["Cardinality"], (juce::int64) 0x7fffffff);

        const auto cid = c["CID"].toString();
        EXPECT_EQ (cid.length(), 32);
        // The suffix match ignores case, but the set below compares whole ids exactly.
        EXPECT_TRUE (cid.endsWithIgnoreCase (classIdSuffix)) << cid;
        classIds.insert (cid);
    }

    // The set keeps a repeated id only once, so equal component and controller ids leave a size of
    // 1.
    EXPECT_EQ (classIds.size(), 2u) << "component and controller share a class id";
}

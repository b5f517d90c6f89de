#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstring>
#include <memory>

// The module's entry points, from the framework's VST3 wrapper linked into this program.
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
#if JUCE_LINUX || JUCE_BSD
extern "C" bool ModuleEntry (void* sharedLibraryHandle);
#endif

// The plug-in's audio component, made and initialised as a host makes it, through the
// module's own factory, for a program that links the framework's VST3 wrapper beside
// the shared code: what a host's IComponent::setState reaches, without a bundle. Null
// when the factory has no audio component. The caller owns one reference.
// Threading contract: the thread a host creates plug-ins on; once per instance.
inline Steinberg::Vst::IComponent* createInProcessComponent()
{
#if JUCE_LINUX || JUCE_BSD
    ModuleEntry (nullptr);
#endif

    // The host's reference to the factory is given back once the component is made.
    const std::unique_ptr<Steinberg::IPluginFactory, void (*) (Steinberg::IPluginFactory*)> factory (
        GetPluginFactory(), [] (Steinberg::IPluginFactory* f) { f->release(); });

    if (factory == nullptr)
        return nullptr;

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info{};

        if (factory->getClassInfo (i, &info) != Steinberg::kResultOk ||
            std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        void* object = nullptr;

        if (factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, &object) != Steinberg::kResultOk)
            return nullptr;

        auto* component = static_cast<Steinberg::Vst::IComponent*> (object);
        component->initialize (nullptr);
        return component;
    }

    return nullptr;
}

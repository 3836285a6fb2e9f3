/*
 * Supplies the host side of a VST3 session: a byte stream for saving and loading state, a helper
 * that passes one audio block, and an owner for a component and its controller. Instance creates
 * the component first, asks it for its controller's class, then connects the two; its destructor
 * undoes this. A step that fails ends the construction early and leaves the later pointers null,
 * so check isComplete before use. The host objects ignore reference counts and must outlive any
 * plug-in code that still holds them.
 */
#pragma once

/*
    What a VST3 host brings to a plug-in: an in-memory stream for its state (living on
    the host's stack, so reference counting has nothing to free), and one instance made
    as hosts make it. The host tests and the Windows test host share them.
*/
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vst3_host
{
using namespace Steinberg;

/** Objects owned by the host on its stack: reference counting has nothing to free. */
template <typename Interface>
class HostObject : public Interface
{
public:
    // Answers for the one interface and for FUnknown with the same pointer. Anything else gets
    // null and kNoInterface, as COM-style callers expect.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The constant count means that release does not delete the object; its scope ends its life.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class MemoryStream final : public HostObject<IBStream>
{
public:
    // Reads what is left when less than numBytes remains: with 10 bytes and position 8, a request
    // for 4 copies 2. At the end it copies 0 and still returns kResultOk, so the caller learns of
    // the end through numBytesRead.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<int64> (numBytes, (int64) bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) std::max (n, 0));
        position += std::max (n, 0);

        if (numBytesRead != nullptr)
            *numBytesRead = std::max (n, 0);

        return kResultOk;
    }

    // Overwrites from the current position and grows the stream just when the data runs past its
    // end: with 10 bytes and position 8, writing 4 replaces the last 2 and leaves 12. Bytes beyond
    // the written range are kept.
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        if ((size_t) (position + numBytes) > bytes.size())
            bytes.resize ((size_t) (position + numBytes));

        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end: with 10 bytes, an offset of -4
        // gives position 6.
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : (int64) bytes.size());

        // The end itself is a valid position, for appending, but nothing past it. A refused seek
        // leaves the position as it was, so read and write can rely on it lying within 0 and the
        // size.
        if (base + pos < 0 || base + pos > (int64) bytes.size())
            return kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    // Call this between writing a state and reading it back; the bytes stay.
    void rewind() { position = 0; }

    std::vector<char> bytes;
    int64 position = 0;
};

/** The interface asked of an object, or null. */
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    // A successful query hands over a reference, which the caller must release. A null object
    // simply gives null.
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result)
                                                                                              : nullptr;
}

/** One block through the processor: one input and one output bus of 32-bit channels in
    separate buffers, as most hosts pass them. */
inline tresult processBlock (Vst::IAudioProcessor& processor, int32 processMode, float** in, float** out, int32 numChannels, int32 numSamples, Vst::IParameterChanges* changes = nullptr, Vst::IParameterChanges* outputChanges = nullptr)
{
    // The bus and process structures live on the stack, so the plug-in may use them just during
    // the call.
    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = numChannels;
    inBus.channelBuffers32 = in;
    outBus.channelBuffers32 = out;

    Vst::ProcessData data;
    data.processMode = processMode;
    // Has to agree with the channelBuffers32 pointers set above, as the bus keeps its 32-bit and
    // 64-bit pointers in one union.
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    // Null here means that the block carries no parameter changes in that direction.
    data.inputParameterChanges = changes;
    data.outputParameterChanges = outputChanges;
    return processor.process (data);
}

/** One plug-in instance as a host makes it: component and controller, connected;
    released in the reverse order. Incomplete (see isComplete) where a step failed. */
struct Instance
{
    // The factory is neither kept nor released here, so the caller goes on owning it.
    explicit Instance (IPluginFactory* factory)
    {
        if (factory == nullptr)
            return;

        PClassInfo info {};

        for (int32 i = 0; i < factory->countClasses(); ++i)
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;

        void* object = nullptr;

        if (factory->createInstance (info.cid, Vst::IComponent::iid, &object) != kResultOk)
            return;

        component = static_cast<Vst::IComponent*> (object);

        if (component->initialize (nullptr) != kResultOk)
            return;

        // Asked for after initialize has succeeded; a null result does not stop the construction
        // but makes isComplete false.
        processor = queryFrom<Vst::IAudioProcessor> (component);

        // The component names its controller by class id and the factory makes it as a separate
        // object. A component that gives no id leaves the instance incomplete.
        TUID controllerId {};

        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, &object) != kResultOk)
            return;

        controller = static_cast<Vst::IEditController*> (object);

        if (controller->initialize (nullptr) != kResultOk)
            return;

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

        // Messages can go both ways, so each side is told of the other, and this happens only if
        // both have a connection point.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~Instance()
    {
        // The same condition as in the constructor, so that disconnect matches connect. It comes
        // first, while both sides are still initialised.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        // Gives back the references queryFrom took; the processor below is the same case.
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (processor != nullptr)
            processor->release();

        if (controller != nullptr)
        {
            // Terminate precedes release, because the release may destroy the object.
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    // The connection points are queried last, so having both also shows that both initialize calls
    // succeeded.
    bool isComplete() const
    {
        return component != nullptr && processor != nullptr && controller != nullptr && componentPoint != nullptr
               && controllerPoint != nullptr;
    }

    // Each non-null pointer here stands for one reference that the destructor releases, so a copy
    // of the instance would release them twice.
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};

} // namespace vst3_host

// Maps with several outputs: a provider publishes each output as a channel others can take; a
// consumer records which output of the map in each of its inputs it uses.
#pragma once

#include <trelm/core/class_id.h>
#include <trelm/core/core_interface.h>
#include <trelm/core/mstr.h>
#include <trelm/core/reference_target.h>
#include <trelm/core/time.h>

namespace TrelmSDK {

inline constexpr Interface_ID IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID(0x6E5C6D10, 0x2E7C4A91);
inline constexpr Interface_ID IMULTIPLEOUTPUTCHANNELSWITHVALUES_INTERFACE_ID(0x6E5C6D11,
                                                                             0x2E7C4A91);
inline constexpr Interface_ID IMULTIOUTPUTCONSUMER_INTERFACE_ID(0x6E5C6D12, 0x2E7C4A91);
// The host's map that passes on one chosen output of a multi-output map, and how it says which.
inline constexpr Class_ID MULTIOUTPUT_SELECTOR_CLASS_ID(0x896EF2FC, 0x44BD743F);
inline constexpr Interface_ID IMULTIOUTPUTSELECTOR_INTERFACE_ID(0x61024D74, 0x6D4A30ED);
// An object standing for one output of another object (a channel object) says whose.
inline constexpr Interface_ID IOUTPUTSUBOBJECT_INTERFACE_ID(0x28C2074E, 0x211414DA);

// Host message a provider sends its dependents when its channels changed (number, names or
// order).
inline constexpr RefMessage REFMSG_OUTPUT_CHANNELS_CHANGED = REFMSG_USER + 0x4D4F;

class IMultipleOutputChannels : public FPInterface {
public:
    Interface_ID GetID() const override { return IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID; }
    virtual int GetNumOutputChannels() = 0;
    // The empty text for an index out of range.
    virtual MSTR GetOutputChannelName(int index) = 0;
    virtual MSTR GetOutputChannelLocalizedName(int index) = 0;
    // The object standing for channel index (made on first request), or none.
    virtual ReferenceTarget* GetOutputChannel(int index) = 0;
};

class IMultipleOutputChannelsWithChannelValues : public IMultipleOutputChannels {
public:
    Interface_ID GetID() const override { return IMULTIPLEOUTPUTCHANNELSWITHVALUES_INTERFACE_ID; }
    // The parameter type of the channel's value (15: texture map).
    virtual int GetOutputChannelType(int index) = 0;
    virtual ReferenceTarget* GetOutputChannelValue(int index, TimeValue t) = 0;
};

class IMultiOutputConsumer : public FPInterface {
public:
    Interface_ID GetID() const override { return IMULTIOUTPUTCONSUMER_INTERFACE_ID; }
    virtual int GetNumInputs() = 0;
    virtual MSTR GetInputName(int inputIndex) = 0;
    virtual MSTR GetInputLocalizedName(int inputIndex) = 0;
    virtual bool CanAssignOutputToInput(int inputIndex) = 0;
    // The map in the input and the output of it the input uses; false for an invalid input.
    virtual bool GetOutputFromInput(int inputIndex, ReferenceTarget*& source, int& outputIndex) = 0;
    // Puts source into the input and records that output outputIndex of it is used; false (and
    // nothing changes) for an invalid input.
    virtual bool SetOutputToInput(int inputIndex, ReferenceTarget* source, int outputIndex) = 0;
};

class IMultiOutputSelector : public FPInterface {
public:
    Interface_ID GetID() const override { return IMULTIOUTPUTSELECTOR_INTERFACE_ID; }
    // The map whose output is passed on and that output's index; false when none is set.
    virtual bool GetSelectedOutput(ReferenceTarget*& source, int& outputIndex) = 0;
};

class IOutputSubObject : public FPInterface {
public:
    Interface_ID GetID() const override { return IOUTPUTSUBOBJECT_INTERFACE_ID; }
    // The object providing this one's output `output` and the index of it there; false when
    // there is none (the provider is gone).
    virtual bool GetProvider(int output, ReferenceTarget*& provider, int& providerOutput) = 0;
};

} // namespace TrelmSDK

// A map's outputs as channels and its inputs as consumers of one output: channel names and
// objects, choosing an output for an input (with undo and its change message), and wiring that
// follows inputs and outputs by name when either map's code changes; the host's output selector
// in front of a map.
#include "../runtime/render_test_support.h"

#include "map/osl_output.h"
#include "runtime/node_property_manager.h"

#include <trelm/scene/checker_tex.h>
#include <trelm/scene/output_selector_tex.h>

#include <gtest/gtest.h>

namespace {

using namespace TrelmSDK;

// Holds a map by reference and counts the change messages it sends its dependents.
class ChangeListener : public ReferenceMaker {
public:
    explicit ChangeListener(ReferenceTarget* target) { ReplaceReference(0, target); }
    ~ChangeListener() override { DeleteAllRefsFromMe(); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? target_ : nullptr; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID& part, RefMessage message,
                               bool) override {
        if (message == REFMSG_CHANGE) ++changes, lastPart = part;
        if (message == REFMSG_OUTPUT_CHANNELS_CHANGED) ++channelChanges;
        return REF_SUCCEED;
    }
    void DeleteThis() override {}
    int changes = 0, channelChanges = 0;
    PartID lastPart = 0;

protected:
    void SetReference(int i, RefTargetHandle t) override {
        if (i == 0) target_ = t;
    }

private:
    RefTargetHandle target_ = nullptr;
};

const char* kConsumer = "shader consumer(color a = 0, color b = 0, output color Out = 0)\n"
                        "{\n    Out = a + b;\n}\n";

class OutputsTest : public ::testing::Test {
protected:
    void SetUp() override { MapTestRoot(); }
    void TearDown() override { theHold.ClearStacks(); }
};

TEST_F(OutputsTest, ChannelsAreTheShaderOutputsMadeOnRequest) {
    MapHolder map; // the example shader: outputs Out and Mix
    ASSERT_EQ(map->GetNumOutputChannels(), 2);
    EXPECT_EQ(map->GetOutputChannelName(0), L"Out");
    EXPECT_EQ(map->GetOutputChannelName(1), L"Mix");
    EXPECT_EQ(map->GetOutputChannelName(2), L"");
    EXPECT_EQ(map->GetOutputChannelName(-1), L"");
    EXPECT_EQ(map->GetOutputChannelLocalizedName(5), L"NO VALID OUTPUT");
    EXPECT_EQ(map->GetOutputChannelType(1), TYPE_TEXMAP);

    OSLOutput* mix = map->ChannelObject(1);
    ASSERT_TRUE(mix);
    EXPECT_EQ(map->ChannelObject(1), mix);
    EXPECT_EQ(map->GetOutputChannelValue(1, 0), mix);
    EXPECT_EQ(mix->Owner(), map.get());
    EXPECT_EQ(mix->OutputIndex(), 1);
    EXPECT_EQ(mix->Name(), L"Mix");
    EXPECT_EQ(map->ConnectedOutputs(), (std::vector<bool>{true, true}));
    auto* iface = dynamic_cast<IMultipleOutputChannels*>(
        map->GetInterface(IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID));
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->GetOutputChannel(1), mix);

    // A user of the output that goes away outdates the owner's group.
    MapHolder consumer;
    consumer.SetCode(kConsumer);
    consumer->SetSubTexmap(0, mix);
    map->GroupValidity() = FOREVER;
    consumer->SetSubTexmap(0, nullptr);
    EXPECT_TRUE(map->GroupValidity().Empty());
}

TEST_F(OutputsTest, AChannelAskedForFirstLeavesTheEarlierOnesUnmade) {
    MapHolder map;
    map.SetCode("shader four(output color A = 0, output color B = 0, output color C = 0,\n"
                "            output color D = 0)\n{\n    A = 1; B = 2; C = 3; D = 4;\n}\n");
    OSLOutput* d = map->ChannelObject(3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Name(), L"D");
    EXPECT_EQ(map->ConnectedOutputs(), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(map->ChannelObject(kMaxChannelIndex), nullptr);
    EXPECT_EQ(map->ChannelObject(-1), nullptr);
}

TEST_F(OutputsTest, ChoosingAnOutputForAnInputIsRecordedUndoneAndNotified) {
    MapHolder provider, consumer;
    consumer.SetCode(kConsumer);
    ASSERT_EQ(consumer->GetNumInputs(), 2);
    EXPECT_EQ(consumer->GetInputName(1), L"b");
    EXPECT_FALSE(consumer->SetOutputToInput(2, provider.get(), 1));
    EXPECT_FALSE(consumer->SetOutputToInput(-1, provider.get(), 1));

    ChangeListener listener(consumer.get());
    // A new source: the slot's own change, no message of the wiring's own.
    theHold.Begin();
    ASSERT_TRUE(consumer->SetOutputToInput(1, provider.get(), 1));
    theHold.Accept(L"Wire");
    const int afterNewSource = listener.changes;
    ReferenceTarget* source = nullptr;
    int output = -1;
    ASSERT_TRUE(consumer->GetOutputFromInput(1, source, output));
    EXPECT_EQ(source, provider.get());
    EXPECT_EQ(output, 1);
    EXPECT_EQ(consumer->WiredOutputIndex(1), 1);

    // The same source with another output: exactly one change, for all parts of the map.
    theHold.Begin();
    ASSERT_TRUE(consumer->SetOutputToInput(1, provider.get(), 0));
    theHold.Accept(L"Rewire");
    EXPECT_EQ(listener.changes, afterNewSource + 1);
    EXPECT_EQ(listener.lastPart, PartID(0x800037FF));

    theHold.Undo();
    ASSERT_TRUE(consumer->GetOutputFromInput(1, source, output));
    EXPECT_EQ(output, 1);
    EXPECT_EQ(source, provider.get());
    theHold.Redo();
    EXPECT_EQ(consumer->WiredOutputIndex(1), 0);
}

TEST_F(OutputsTest, WiringFollowsInputsAndOutputsByNameAcrossRebuilds) {
    MapHolder provider, consumer;
    provider.SetCode("shader p(output color Out = 0, output color Mix = 0)\n{\n"
                     "    Out = 1; Mix = 0.5;\n}\n");
    consumer.SetCode(kConsumer);
    ChangeListener listener(provider.get());
    OSLOutput* mix = provider->ChannelObject(1);
    ASSERT_TRUE(consumer->SetOutputToInput(1, provider.get(), 1)); // b <- Mix

    // The consumer gains an input before b: the record moves with b.
    consumer.SetCode("shader consumer(color z = 0, color a = 0, color b = 0,\n"
                     "                output color Out = 0)\n{\n    Out = a + b + z;\n}\n");
    EXPECT_EQ(consumer->GetSubTexmap(2), provider.get());
    EXPECT_EQ(consumer->WiredOutputIndex(2), 1);
    EXPECT_EQ(consumer->WiredOutputIndex(1), 0);

    // The provider gains an output before Mix: the consumer and the channel object follow it.
    provider.SetCode(
        "shader p(output color Out = 0, output color Extra = 0,\n"
        "         output color Mix = 0)\n{\n    Out = 1; Mix = 0.5; Extra = 0.2;\n}\n");
    EXPECT_GE(listener.channelChanges, 1);
    EXPECT_EQ(consumer->WiredOutputIndex(2), 2);
    EXPECT_EQ(mix->OutputIndex(), 2);
    EXPECT_EQ(provider->ChannelObject(2), mix);

    // Mix renamed in its place: the records keep the place.
    provider.SetCode(
        "shader p(output color Out = 0, output color Extra = 0,\n"
        "         output color Blend = 0)\n{\n    Out = 1; Blend = 0.5; Extra = 0.2;\n}\n");
    EXPECT_EQ(consumer->WiredOutputIndex(2), 2);
    EXPECT_EQ(provider->ChannelObject(2), mix);
    EXPECT_EQ(mix->OutputIndex(), 2);
}

const char* kTwoOutputs = "shader two(output color A = color(1, 0, 0), output color B = 0)\n"
                          "{\n    B = color(0, u, 1);\n}\n";

// A selector holds its source by reference; the holder keeps it for the test.
struct SelectorHolder {
    explicit SelectorHolder(Texmap* source, int output) {
        selector = new OutputSelectorTex();
        keep = std::make_unique<ChangeListener>(selector);
        selector->SetSubTexmap(0, source);
        selector->SetOutputIndex(output);
    }
    OutputSelectorTex* selector;
    std::unique_ptr<ChangeListener> keep;
};

TEST_F(OutputsTest, FindTesselMapFollowsSelectorsAndChannelObjectsToTheMapAndOutput) {
    RegisterOSLGlobalInterface();
    OSLGlobalInterface* global = GetOSLGlobalInterface();
    ASSERT_TRUE(global);
    MapHolder map;
    map.SetCode(kTwoOutputs);
    SelectorHolder second(map.get(), 1);
    SelectorHolder again(second.selector, 0); // a selector in front of a selector
    std::string name;
    EXPECT_EQ(global->FindTesselMap(map.get(), &name), map.get());
    EXPECT_EQ(name, "A");
    EXPECT_EQ(global->FindTesselMap(second.selector, &name), map.get());
    EXPECT_EQ(name, "B");
    EXPECT_EQ(global->FindTesselMap(again.selector, &name), map.get());
    EXPECT_EQ(global->FindTesselMap(map->ChannelObject(1), &name), map.get());
    EXPECT_EQ(name, "B");

    auto* checker = new CheckerTex();
    SelectorHolder foreign(checker, 0);
    EXPECT_EQ(global->FindTesselMap(foreign.selector), nullptr);
    EXPECT_EQ(global->FindTesselMap(checker), nullptr);
    SelectorHolder empty(nullptr, 0);
    EXPECT_EQ(global->FindTesselMap(empty.selector), nullptr);
}

TEST_F(OutputsTest, AMapBehindASelectorIsConnectedToTheSelectedOutput) {
    MapHolder provider, consumer;
    provider.SetCode(kTwoOutputs);
    consumer.SetCode(kConsumer);
    SelectorHolder selector(provider.get(), 1);
    consumer->SetSubTexmap(0, selector.selector);
    BuildGroup(*consumer);
    // Connected as a layer of the consumer's group, as when the output is wired directly, not
    // sampled as a foreign host map.
    MapHolder direct;
    direct.SetCode(kConsumer);
    ASSERT_TRUE(direct->SetOutputToInput(0, provider.get(), 1));
    BuildGroup(*direct);
    EXPECT_EQ(LayerNames(*consumer), LayerNames(*direct));
    TestContext sc;
    sc.uvw = Point3(0.25f, 0.5f, 0);
    EXPECT_EQ(Colour(*consumer, sc), AColor(0, 0.25f, 1, 1));

    // The selector on its own passes on the chosen output too, and follows a new choice.
    Interval valid = FOREVER;
    selector.selector->Update(0, valid);
    EXPECT_EQ(selector.selector->EvalColor(sc), AColor(0, 0.25f, 1, 1));
    selector.selector->SetOutputIndex(0);
    selector.selector->Update(0, valid);
    EXPECT_EQ(selector.selector->EvalColor(sc), AColor(1, 0, 0, 1));
}

} // namespace

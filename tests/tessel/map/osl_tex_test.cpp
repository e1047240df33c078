// A fresh map: its references, blocks, names, the example shader it starts with, the fixed block
// layout and the class descriptor.
#include "compile/compiled_shader_registry.h"
#include "map/example_shader.h"
#include "map/pb_shader_accessor.h"
#include "map_test_host.h"

#include <trelm/core/class_directory.h>
#include <trelm/core/notifications.h>

namespace {

// SetUp only calls MapTestRoot, whose static setup (scratch host, main-thread binding, monitor,
// class registration) runs once per process.
class OSLTexTest : public ::testing::Test {
protected:
    void SetUp() override { MapTestRoot(); }
};

} // namespace

// Reference 0 stays empty, 1 and 2 hold the fixed block and the shader block, and 3 is out of
// range.
TEST_F(OSLTexTest, FreshMapHasTwoBlocksThreeReferencesAndNamedSubAnims) {
    MapHolder map;
    EXPECT_EQ(map->NumRefs(), 3);
    EXPECT_EQ(map->GetReference(0), nullptr);
    ASSERT_NE(map->FixedBlock(), nullptr);
    ASSERT_NE(map->ShaderBlock(), nullptr);
    EXPECT_EQ(map->GetReference(1), map->FixedBlock());
    EXPECT_EQ(map->GetReference(2), map->ShaderBlock());
    EXPECT_EQ(map->GetReference(3), nullptr);
    EXPECT_EQ(map->NumParamBlocks(), 2);
    EXPECT_EQ(map->GetParamBlock(0), map->FixedBlock());
    EXPECT_EQ(map->GetParamBlock(1), map->ShaderBlock());
    // Index 7, beyond the two blocks, still yields the shader block, not null.
    EXPECT_EQ(map->GetParamBlock(7), map->ShaderBlock());
    EXPECT_EQ(map->GetParamBlockByID(0), map->FixedBlock());
    EXPECT_EQ(map->GetParamBlockByID(1), map->ShaderBlock());

    EXPECT_EQ(map->NumSubs(), 3);
    // Sub-anim names are the same whether or not a localized name is asked for; the third sub-anim
    // has no name and no target.
    for (bool localized : {false, true}) {
        EXPECT_EQ(map->SubAnimName(0, localized), L"OSL Code");
        EXPECT_EQ(map->SubAnimName(1, localized), L"Tessel Map Parameters");
        EXPECT_EQ(map->SubAnimName(2, localized), L"");
    }
    EXPECT_EQ(map->SubAnim(0), map->FixedBlock());
    EXPECT_EQ(map->SubAnim(1), map->ShaderBlock());
    EXPECT_EQ(map->SubAnim(2), nullptr);

    EXPECT_TRUE(map->OwnsParamBlockDesc(FixedBlockDesc()));
    EXPECT_TRUE(map->OwnsParamBlockDesc(map->ShaderBlock()->GetDesc()));
    EXPECT_FALSE(map->OwnsParamBlockDesc(nullptr));
    // The shader block is built from the map's current descriptor.
    EXPECT_EQ(map->ShaderBlock()->GetDesc(), map->CurrentDesc().get());

    // A fresh map has an empty validity interval and saved format 0.
    EXPECT_TRUE(map->ValidityInterval().Empty());
    EXPECT_EQ(map->SavedFormat(), 0);
}

TEST_F(OSLTexTest, AFreshMapRunsTheExampleShaderWithItsInputsOutputsAndMetadata) {
    MapHolder map;
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    const SourceKey key = map->Key();
    // The map's key is the source key of the example text, so the registry is addressed by what
    // the code text hashes to.
    EXPECT_EQ(key, SourceKeyOf(kExampleShader));
    EXPECT_EQ(registry.RecordedShaderName(key), "Example");
    const auto names = registry.Names(key);
    const auto labels = registry.Labels(key);
    // Ten names: the five parameters come first (three inputs, then outputs "Out" and "Mix"),
    // followed by the map slot names, which are empty for the two outputs.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(std::vector<MSTR>(names.begin(), names.begin() + 5),
              (std::vector<MSTR>{L"Input_A", L"Input_B", L"Mixer", L"Out", L"Mix"}));
    EXPECT_EQ(std::vector<MSTR>(labels.begin(), labels.begin() + 5),
              (std::vector<MSTR>{L"A", L"B", L"Mixer", L"Out", L"Mix"}));
    EXPECT_EQ(std::vector<MSTR>(names.begin() + 5, names.end()),
              (std::vector<MSTR>{L"Input_A_map", L"Input_B_map", L"Mixer_map", L"", L""}));
    EXPECT_EQ(registry.MapLabels(key), (std::vector<MSTR>{L"A Map", L"B Map", L"Mixer Map"}));
    EXPECT_EQ(map->OutputNames(), (std::vector<MSTR>{L"Out", L"Mix"}));
    // OutputIndex gives the position of the nth output in the names list: 0 maps to 3, 1 maps to
    // 4, and output 2 does not exist, so -1.
    EXPECT_EQ(registry.OutputIndex(key, 0), 3);
    EXPECT_EQ(registry.OutputIndex(key, 1), 4);
    EXPECT_EQ(registry.OutputIndex(key, 2), -1);
    // An empty parameter name asks for shader-level metadata. An unknown key or parameter below
    // gives an empty string.
    EXPECT_EQ(registry.MetadataValue(key, "", "URL"), "https://tessel.dev/docs/example");
    EXPECT_EQ(registry.MetadataValue(key, "Mixer", "max"), "1");
    EXPECT_EQ(registry.MetadataValue(key, "Mixer", "nothing"), "");
    EXPECT_EQ(registry.MetadataValue(key, "Nobody", "max"), "");
    // The three inputs and their three map slots; how each entry is laid out is the descriptor
    // builder's own concern.
    EXPECT_EQ(map->CurrentDesc()->Count(), 6);
    EXPECT_EQ(map->CurrentDesc()->GetLocalName(5), L"A Map");
}

TEST_F(OSLTexTest, FixedBlockHasTheExactLayout) {
    ParamBlockDesc2* d = FixedBlockDesc();
    EXPECT_EQ(d->ID(), 0);
    EXPECT_EQ(d->InternalName(), L"params");
    EXPECT_EQ(d->Flags(), 0x402);
    EXPECT_EQ(d->RefNo(), 1);
    EXPECT_EQ(d->ClassDescriptor(), GetOSLTexDesc());
    EXPECT_EQ(d->Count(), 5);
    // IDs, names and types are what saved scenes and scripts address the parameters by.
    struct Row {
        ParamID id;
        const wchar_t* name;
        int type, flags;
    };
    // IDs 0, 1 and 4 are unused, as the loop after the table checks.
    const Row rows[] = {{2, L"OSLPath", 9, 0},
                        {3, L"OSLCode", 8, 0},
                        {5, L"OSLAutoUpdate", 4, 0},
                        {6, L"OSLShaderName", 8, 0x8002},
                        {7, L"OSLPresetName", 8, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        const ParamDef* def = d->GetParamDef(r.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->int_name, r.name);
        EXPECT_EQ(def->type, r.type);
        EXPECT_EQ(def->flags, r.flags);
        EXPECT_FALSE(d->GetLocalName(r.id).empty());
        EXPECT_NE(d->GetLocalName(r.id), r.name); // a resource string, not the internal name
    }
    for (ParamID unused : {0, 1, 4}) EXPECT_EQ(d->GetParamDef(unused), nullptr);
    // The "OSLShaderName" row reads through the PBShaderAccessor instance, which is why a block
    // not owned by a map answers "?" in a later test.
    EXPECT_EQ(d->GetParamDef(6)->accessor, &PBShaderAccessor::Instance());

    MapHolder map;
    IParamBlock2* pb = map->FixedBlock();
    // A fresh map has an empty path, the example shader as its code, auto-update off and no
    // preset.
    EXPECT_EQ(pb->GetStr(kOSLPath), L"");
    EXPECT_EQ(pb->GetStr(kOSLCode), TrelmSDK::FromUTF8(kExampleShader));
    EXPECT_EQ(pb->GetInt(kOSLAutoUpdate), 0);
    EXPECT_EQ(pb->GetStr(kOSLPresetName), L"");
}

TEST_F(OSLTexTest, ClassNameFollowsAutoUpdateAndTheShaderLabel) {
    MapHolder map;
    MSTR name;
    map->GetClassName(name);
    // With auto-update off the prefix is lowercase "osl: "; turning it on gives "OSL: ".
    EXPECT_EQ(name, L"osl: Example");
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, true);
    map->GetClassName(name);
    EXPECT_EQ(name, L"OSL: Example");

    // The label metadata replaces the shader name in the class name, while GetShaderName keeps the
    // declared "Labelled".
    map.SetCode("shader Labelled [[ string label = \"Pretty Name\" ]] "
                "(float k = 1, output color c = 0) { c = k; }\n");
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, true);
    map->GetClassName(name);
    EXPECT_EQ(name, L"OSL: Pretty Name");
    EXPECT_EQ(map->GetShaderName(), L"Labelled");
}

TEST_F(OSLTexTest, LoadingFlagFollowsNotifications9And10) {
    MapHolder map;
    EXPECT_FALSE(map->IsLoading());
    BroadcastNotification(9);
    // Notification 9 sets the loading flag and 10 clears it.
    EXPECT_TRUE(map->IsLoading());
    BroadcastNotification(10);
    EXPECT_FALSE(map->IsLoading());
    // A map created with Create(true) starts in the loading state. It has no holder, so it is
    // deleted by hand.
    OSLTex* loaded = static_cast<OSLTex*>(GetOSLTexDesc()->Create(true));
    EXPECT_TRUE(loaded->IsLoading());
    loaded->DeleteMe();
}

TEST_F(OSLTexTest, ShaderNameAndScriptInterfaceAnswerForTheMapAndQuestionMarkElsewhere) {
    MapHolder map;
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLShaderName), L"Example");
    EXPECT_EQ(map->GetShaderName(), L"Example");
    PlainOwner owner;
    IParamBlock2* foreign = CreateParameterBlock2(FixedBlockDesc(), &owner);
    ASSERT_NE(foreign, nullptr);
    // The same descriptor in a block owned by something other than a map yields "?".
    EXPECT_EQ(foreign->GetStr(kOSLShaderName), L"?");
    foreign->DeleteMe();

    auto* iface = dynamic_cast<TrelmSDK::OSL::ITesselMapInterface*>(
        map->GetInterface(TrelmSDK::OSL::TESSEL_MAP_INTERFACE_ID));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->GetShaderName(), L"Example");
    EXPECT_EQ(iface->GetOSL(), TrelmSDK::FromUTF8(kExampleShader));
    // rfind with position 0 can only match at the start, so this checks that the compiled output
    // begins with that header.
    EXPECT_EQ(iface->GetOSO().rfind(L"OpenShadingLanguage 1.00", 0), 0u);
    EXPECT_EQ(iface->GetShaderParamBlock(), map->ShaderBlock());
    // An interface ID the map does not know gives null.
    EXPECT_EQ(map->GetInterface(Interface_ID(1, 2)), nullptr);
}

TEST_F(OSLTexTest, ClassDescriptorIsListedAndCreatesMaps) {
    OSLTexClassDesc* cd = GetOSLTexDesc();
    EXPECT_TRUE(cd->IsPublic());
    EXPECT_TRUE(cd->OkToCreate());
    EXPECT_EQ(GetClassDirectory().FindClass(0xC10, Class_ID(0x7F9A7B9D, 0x6FCDF00D)), cd);
    // Registering again returns true and leaves the same descriptor in the directory.
    EXPECT_TRUE(RegisterOSLTexClass()); // a second registration changes nothing
    EXPECT_EQ(GetClassDirectory().FindClassByInternalName(L"TesselMap"), cd);

    // Creating through the directory's superclass and class IDs yields an OSLTex with those IDs.
    // It has no holder, so it is deleted by hand.
    Animatable* made = CreateInstance(0xC10, Class_ID(0x7F9A7B9D, 0x6FCDF00D));
    auto* map = dynamic_cast<OSLTex*>(made);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->ClassID(), cd->ClassID());
    EXPECT_EQ(map->SuperClassID(), 0xC10u);
    map->DeleteMe();
}

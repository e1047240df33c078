/*
 * Tests for the shared class directory, class descriptors and the core interface registry. Test
 * descriptors are added to the directory returned by GetClassDirectory, looked up by super class
 * and class ID, by internal name and by category, instantiated through CreateInstance, and removed
 * again so the shared directory ends at the count it started with. Core interfaces are registered
 * by ID and read back through GetCOREInterface, including which registration stays visible when
 * two share one ID.
 */
#include "ref_test_objects.h"

#include <trelm/core/class_directory.h>
#include <trelm/core/file_change_monitor.h>
#include <trelm/core/main_thread.h>
#include <trelm/params/expression_control.h>
#include <trelm/params/keyframe_control.h>

#include <gtest/gtest.h>

using namespace TrelmSDK;
using trelm_test::ErrorCapture;

namespace {
// A bare reference target handed out by TestClassDesc::Create; it reports TEXMAP_CLASS_ID, the
// same super class as its descriptor.
class TestObject : public ReferenceTarget {
public:
    SClass_ID SuperClassID() const override { return TEXMAP_CLASS_ID; }
};

// A descriptor whose class ID and category are set per test. It records the loading flag of the
// last Create call, and its allow field lets a test make OkToCreate refuse.
class TestClassDesc : public ClassDesc {
public:
    TestClassDesc(Class_ID id, const MCHAR* category) : id_(id), category_(category) {}
    bool IsPublic() override { return true; }
    Animatable* Create(bool loading) override {
        // Kept so a test can check which flag CreateInstance passed; the test below expects false,
        // a fresh creation rather than a load.
        lastLoading = loading;
        return new TestObject();
    }
    bool OkToCreate() override { return allow; }
    const MCHAR* ClassName() override { return L"Test Object"; }
    const MCHAR* InternalName() override { return L"TestObject"; }
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return id_; }
    // category_ is a raw pointer, so the string passed in must outlive the descriptor; the tests
    // pass wide string literals.
    const MCHAR* Category() override { return category_; }
    bool lastLoading = true;
    bool allow = true;

private:
    Class_ID id_;
    const MCHAR* category_;
};
} // namespace

TEST(ClassDirectory, ListsBuiltInControllers) {
    ClassDirectory& dir = GetClassDirectory();
    // Two built-in controller classes are expected without any setup; the third lookup pairs a
    // known class ID with another super class and must miss.
    EXPECT_NE(dir.FindClass(CTRL_FLOAT_CLASS_ID, EXPR_FLOAT_CONTROL_CLASS_ID), nullptr);
    EXPECT_NE(dir.FindClass(CTRL_POINT3_CLASS_ID, LININTERP_POINT3_CLASS_ID), nullptr);
    EXPECT_EQ(dir.FindClass(TEXMAP_CLASS_ID, EXPR_FLOAT_CONTROL_CLASS_ID), nullptr)
        << "a class is known by super class and class ID together";
    // The created controller is expected to offer the interface with this ID. It is cast to
    // ReferenceTarget to reach DeleteMe, because CreateInstance returns a plain Animatable
    // pointer.
    Animatable* a = CreateInstance(CTRL_FLOAT_CLASS_ID, Class_ID(0x2015, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->GetInterface(Interface_ID(0x15B3E322, 0x6A176AA5)), nullptr);
    static_cast<ReferenceTarget*>(a)->DeleteMe();
}

TEST(ClassDirectory, AddsFindsAndRefusesDuplicates) {
    ErrorCapture capture;
    ClassDirectory& dir = GetClassDirectory();
    TestClassDesc first(Class_ID(0x7F9A0001, 0x1), L"Maps: Test");
    // first and clash share one class ID, so adding clash is refused with exactly one captured
    // error; second differs in the second part of its ID and is accepted.
    TestClassDesc clash(Class_ID(0x7F9A0001, 0x1), L"Maps: Other");
    TestClassDesc second(Class_ID(0x7F9A0001, 0x2), L"Maps: Test");
    // The directory is shared by all tests, so counts are taken relative to before, and Generation
    // is only checked for a change, not for a value.
    const int before = dir.Count();
    const unsigned generation = dir.Generation();
    ASSERT_TRUE(dir.AddClass(&first));
    EXPECT_FALSE(dir.AddClass(&clash));
    EXPECT_EQ(capture.errors.size(), 1u);
    ASSERT_TRUE(dir.AddClass(&second));
    EXPECT_EQ(dir.Count(), before + 2);
    EXPECT_NE(dir.Generation(), generation);
    // A newly added class lands at index before, the old count; index Count() is one past the end
    // and yields null.
    EXPECT_EQ(dir.GetClassAt(before), &first);
    EXPECT_EQ(dir.GetClassAt(dir.Count()), nullptr);
    EXPECT_EQ(dir.FindClass(TEXMAP_CLASS_ID, Class_ID(0x7F9A0001, 0x2)), &second);
    // first and second share the internal name TestObject; the lookup is expected to return first,
    // the one added earlier.
    EXPECT_EQ(dir.FindClassByInternalName(L"TestObject"), &first);
    EXPECT_EQ(dir.ClassesInCategory(L"Maps: Test").size(), 2u);
    // EXPECT_GE because other texture map classes may already be registered.
    EXPECT_GE(dir.ClassesOfSuperClass(TEXMAP_CLASS_ID).size(), 2u);

    Animatable* made = CreateInstance(TEXMAP_CLASS_ID, Class_ID(0x7F9A0001, 0x2));
    ASSERT_NE(made, nullptr);
    // CreateInstance called Create with loading false, which second stored in lastLoading.
    EXPECT_FALSE(second.lastLoading);
    made->DeleteThis();
    second.allow = false;
    // With OkToCreate returning false, CreateInstance yields null; the next call uses an ID no
    // descriptor has and yields null as well.
    EXPECT_EQ(CreateInstance(TEXMAP_CLASS_ID, Class_ID(0x7F9A0001, 0x2)), nullptr);
    EXPECT_EQ(CreateInstance(TEXMAP_CLASS_ID, Class_ID(0x7F9A0001, 0x9)), nullptr);

    EXPECT_TRUE(dir.RemoveClass(&first));
    EXPECT_TRUE(dir.RemoveClass(&second));
    // second is no longer listed, so removing it again returns false and the count is back to
    // before.
    EXPECT_FALSE(dir.RemoveClass(&second));
    EXPECT_EQ(dir.Count(), before);
}

TEST(ClassDesc, OffersInterfacesById) {
    struct Iface : FPInterface {
        Interface_ID GetID() const override { return Interface_ID(0x5537445B, 0x70A97E02); }
    } iface;
    TestClassDesc cd(Class_ID(1, 2), L"");
    cd.AddInterface(&iface);
    // Adding the same pointer twice keeps one entry; lookups by an unknown ID or an index past the
    // end give null.
    cd.AddInterface(&iface);
    EXPECT_EQ(cd.NumInterfaces(), 1);
    EXPECT_EQ(cd.GetInterface(Interface_ID(0x5537445B, 0x70A97E02)), &iface);
    EXPECT_EQ(cd.GetInterface(Interface_ID(1, 1)), nullptr);
    EXPECT_EQ(cd.GetInterfaceAt(3), nullptr);
}

TEST(CoreInterfaces, RegisteredByIdAndRemovedOnlyByTheirOwner) {
    struct Iface : FPInterface {
        Interface_ID id;
        explicit Iface(Interface_ID i) : id(i) {}
        Interface_ID GetID() const override { return id; }
    } a(Interface_ID(0x794E519B, 0x3A74408A)), b(Interface_ID(0x794E519B, 0x3A74408A));
    RegisterCOREInterface(&a);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x794E519B, 0x3A74408A)), &a);
    // a and b share one ID. After b registers, unregistering a leaves b visible, so an unregister
    // takes out only its own entry; once b is gone the lookup is null.
    RegisterCOREInterface(&b);
    UnregisterCOREInterface(&a);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x794E519B, 0x3A74408A)), &b);
    UnregisterCOREInterface(&b);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x794E519B, 0x3A74408A)), nullptr);
}

// Plug-ins find the host's process-wide services by these IDs.
TEST(CoreInterfaces, ProcessWideServicesAreRegistered) {
    // Both singletons are compared as FPInterface pointers, the type the registry hands back.
    EXPECT_EQ(GetCOREInterface(MAINTHREADTASKMANAGER_INTERFACE_ID),
              static_cast<FPInterface*>(&MainThreadTaskManager::Instance()));
    EXPECT_EQ(MAINTHREADTASKMANAGER_INTERFACE_ID, Interface_ID(0x79752833, 0x743B438E));
    FPInterface* monitor = GetCOREInterface(FILE_CHANGE_MONITOR_INTERFACE_ID);
    EXPECT_EQ(monitor, static_cast<FPInterface*>(&FileChangeMonitor::Instance()));
    EXPECT_EQ(FILE_CHANGE_MONITOR_INTERFACE_ID.PartA(), 4097u);
}

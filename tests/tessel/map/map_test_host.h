// What the map tests share: a scratch host (directories, configuration, the main thread, the
// file-change monitor, the map class), maps that clean up after themselves, and message capture.
#pragma once

#include "../compile/scratch_host.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/file_change_monitor.h>
#include <trelm/core/hold.h>
#include <trelm/core/main_thread.h>
#include <trelm/log/render_message_manager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& MapTestRoot() {
    static const std::filesystem::path& root = [] {
        const std::filesystem::path& dir = ScratchHostRoot();
        TrelmSDK::MainThreadTaskManager::Instance().BindToCurrentThread();
        TrelmSDK::FileChangeMonitor::Instance();
        RegisterOSLTexClass();
        return std::cref(dir);
    }();
    return root;
}

// A map made through the class descriptor and held by a strong reference, as a scene holds its
// maps: a map another map uses stays alive when that map goes first. Deleted (with the undo
// stacks emptied first, since their records keep blocks and maps alive) when the holder goes.
class MapHolder : private TrelmSDK::ReferenceMaker {
public:
    MapHolder() { ReplaceReference(0, static_cast<OSLTex*>(GetOSLTexDesc()->Create(false))); }
    ~MapHolder() override {
        theHold.ClearStacks();
        if (OSLTex* map = map_) map->DeleteMe();
        DeleteAllRefsFromMe();
    }
    MapHolder(const MapHolder&) = delete;
    MapHolder& operator=(const MapHolder&) = delete;
    OSLTex* operator->() const { return map_; }
    OSLTex& operator*() const { return *map_; }
    OSLTex* get() const { return map_; }

    // Sets "OSLCode" as one user action (an undo step named "Edit").
    void SetCode(const std::string& code) const {
        theHold.Begin();
        map_->FixedBlock()->SetValue(kOSLCode, 0, TrelmSDK::FromUTF8(code));
        theHold.Accept(L"Edit");
    }

private:
    int NumRefs() override { return 1; }
    TrelmSDK::RefTargetHandle GetReference(int i) override { return i == 0 ? map_ : nullptr; }
    void SetReference(int i, TrelmSDK::RefTargetHandle t) override {
        if (i == 0) map_ = static_cast<OSLTex*>(t);
    }
    void DeleteThis() override {}

    OSLTex* map_ = nullptr;
};

// Messages sent to the render message window since construction.
class MessageProbe {
public:
    MessageProbe() : start_(TrelmSDK::GetRenderMessageManager().Messages().LastSequence()) {}
    bool Saw(const std::string& text) const {
        for (const auto& m : TrelmSDK::GetRenderMessageManager().Messages().Since(start_))
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::uint64_t start_;
};

// The ID of the block's parameter with that internal name; -1 when it has none.
inline ParamID IDOf(IParamBlock2* pb, const wchar_t* name) {
    const int index = pb->GetDesc()->NameToIndex(name);
    return index < 0 ? ParamID(-1) : pb->IndextoID(index);
}

// Sets the shader input with that name; a block without it fails the test.
template <class T>
void SetInput(OSLTex& map, const wchar_t* name, const T& value) {
    IParamBlock2* pb = map.ShaderBlock();
    const ParamID id = IDOf(pb, name);
    ASSERT_NE(id, ParamID(-1)) << TrelmSDK::ToUTF8(name);
    EXPECT_TRUE(pb->SetValue(id, 0, value)) << TrelmSDK::ToUTF8(name);
}

// A block owner that is not a map.
class PlainOwner : public TrelmSDK::ReferenceTarget {};

inline void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Pumps the main-thread queue until pred holds or about five seconds passed.
template <class Pred>
bool PumpUntil(Pred pred) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        TrelmSDK::MainThreadTaskManager::Instance().WaitAndPump(20ms);
    }
    return true;
}

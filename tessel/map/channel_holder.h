// The holder that keeps a map's channel object alive for the map's lifetime.
#pragma once

#include "map/osl_output.h"
#include "map/osl_tex.h"

#include <trelm/core/hold.h>

// Keeps one channel object alive for the map's lifetime.
class OSLTex::ChannelHolder : public ReferenceMaker {
public:
    ~ChannelHolder() override {
        theHold.Suspend(); // the holder itself is not restored by undo
        DeleteAllRefsFromMe();
        theHold.Resume();
    }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? target_ : nullptr; }
    OSLOutput* Get() const { return target_; }
    void DeleteThis() override {} // owned by the map

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0) target_ = dynamic_cast<OSLOutput*>(target);
    }

private:
    OSLOutput* target_ = nullptr;
};

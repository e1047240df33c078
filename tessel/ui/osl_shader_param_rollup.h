// OSLShaderParamRollup: the Tessel Map's shader parameter panel. It shows the controls the
// automatic UI builds for the shader block (in a custom Designer layout when one sits next to the
// shader file), the logo and the viewport accuracy, and rebuilds itself when the map gets a new
// shader block.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include "ui/osl_auto_ui.h"

#include <trelm/core/weak_reference.h>
#endif
#include <trelm/ui/auto_ui.h>

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

class OSLTex;

class OSLShaderParamRollup : public TrelmSDK::QTrelmParamBlockWidget {
    Q_OBJECT
public:
    // The host's rollup category of the panel.
    static constexpr int kRollupCategory = 4001;

    explicit OSLShaderParamRollup(QWidget* parent = nullptr);
    ~OSLShaderParamRollup() override;

    // Shows block (the shader block of owner, a Tessel Map); rebuilt when the block differs from
    // the one shown.
    void SetParamBlock(TrelmSDK::ReferenceMaker* owner, IParamBlock2* block) override;
    // Shows current values and the viewport accuracy.
    void UpdateUI(TimeValue t) override;

    OSLAutoUI& autoUI() { return autoUI_; }
    IParamBlock2* shownBlock() const { return block_.Get(); }
    QLabel* accuracyLabel() const { return accuracy_; }
    QLabel* logoLabel() const { return logo_; }

private:
    // Watches the map for a replaced shader block.
    class MapWatch : public TrelmSDK::SingleWeakRefMaker {
    public:
        explicit MapWatch(OSLShaderParamRollup& owner) : owner_(owner) {}
        RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                                   bool) override;

    private:
        OSLShaderParamRollup& owner_;
    };
    OSLTex* map() const;
    void refreshAccuracy();
    void clearContent();
    void scheduleRebind();

    MapWatch map_{*this};
    TrelmSDK::WeakRef<IParamBlock2> block_;
    OSLAutoUI autoUI_;
    QPointer<QLabel> accuracy_;
    QPointer<QLabel> logo_;
    bool rebindQueued_ = false;
};

// Makes the map class's descriptor dock this panel for the shader block in the host's map editor.
void RegisterShaderParamPanel();

// RampWidget: a gradient editor for a shader's ramp, kept in step with the three table inputs
// (knot positions, values, interpolation modes) of the map's shader block, with undo.
#pragma once

#ifndef Q_MOC_RUN
#include "compile/source_key.h"

#include <trelm/core/weak_reference.h>
#include <trelm/params/iparam_block2.h>
#endif
#include <trelm/ui/qtrelm_gradient.h>

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>

class RampWidget : public QWidget, public TrelmSDK::SingleWeakRefMaker {
    Q_OBJECT
public:
    using DataPoint = TrelmSDK::UI::QtrelmGradient::DataPoint;

    // holder: the block's owner (the map); param: the ramp parameter, whose "position",
    // "values" and "interpolation" metadata name the tables. A ramp whose tables are missing or
    // of the wrong type stays empty.
    RampWidget(TrelmSDK::ReferenceMaker* holder, IParamBlock2* block, const QString& param,
               SourceKey key, QWidget* parent = nullptr);
    ~RampWidget() override;

    // Fills the editor from the tables at time t.
    void load(TimeValue t);
    // The editor; none for an empty widget.
    TrelmSDK::UI::QtrelmGradient* editor() const { return editor_; }
    bool isColor() const { return color_; }

    // Called around every change made through the editor (the host stops its render first).
    std::function<void()> beforeEdit;
    std::function<void()> afterEdit;

    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;

public slots:
    void setPoints(const QVector<TrelmSDK::UI::QtrelmGradient::DataPoint>& points);
    void setInteractive(bool on);

private:
    // Writes the knots into the tables, sorted; fromEditor is false for the load's own write.
    void writeBack(const QVector<DataPoint>& points, bool fromEditor);
    IParamBlock2* block() const { return static_cast<IParamBlock2*>(GetRef()); }

    TrelmSDK::UI::QtrelmGradient* editor_ = nullptr;
    bool color_ = false;
    std::uint16_t position_ = 0, values_ = 0, interpolation_ = 0;
    bool writing_ = false; // the block's change messages are our own
    bool reloadQueued_ = false;
};

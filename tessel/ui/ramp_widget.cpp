// The ramp editor and its three tables.
#include "ui/ramp_widget.h"

#include "compile/compiled_shader_registry.h"
#include "compile/oso_info.h"

#include <trelm/core/hold.h>
#include <trelm/core/ref_messages.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtWidgets/QGridLayout>

#include <algorithm>

namespace {

// Every read and write of the tables below uses this single time.
constexpr TimeValue kNow = 0; // the host has one time

QString UndoLabel() {
    return QCoreApplication::translate("RampWidget", "Param change");
}

void RegisterKnotTypes() {
    // The function-local static runs the registration once, however many widgets are built.
    static const bool done = [] {
        qRegisterMetaType<TrelmSDK::UI::QtrelmGradient::DataPoint>();
        qRegisterMetaType<QVector<TrelmSDK::UI::QtrelmGradient::DataPoint>>();
        return true;
    }();
    (void)done;
}

} // namespace

RampWidget::RampWidget(TrelmSDK::ReferenceMaker* holder, IParamBlock2* block, const QString& param,
                       SourceKey key, QWidget* parent)
    : QWidget(parent) {
    (void)holder; // the block is held weakly; its owner keeps it
    // The knot types are registered before the gradient's signals carry them.
    RegisterKnotTypes();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each early return leaves editor_ null and the grid empty, and every later method checks
    // editor_ before it does anything.
    if (!block) return;
    const auto info = CompiledShaderRegistry::Instance().Description(key);
    if (!info) return;
    const auto meta = info->metadata.find(param.toStdString());
    if (meta == info->metadata.end()) return;
    ParamBlockDesc2* desc = block->GetDesc();
    // Looks up the metadata entry `item` (the name of a table parameter), turns it into a block
    // index and then an ID. A missing entry or an unknown name fails.
    auto find = [&](const char* item, std::uint16_t& id) {
        const auto v = meta->second.find(item);
        if (v == meta->second.end()) return false;
        const int index = desc->NameToIndex(TrelmSDK::FromUTF8(v->second));
        if (index < 0) return false;
        id = std::uint16_t(block->IndextoID(index));
        return true;
    };
    if (!find("position", position_) || !find("values", values_) ||
        !find("interpolation", interpolation_))
        return;
    // Only a colour table or a float table is accepted; its type chooses the gradient kind.
    const int valuesType = block->GetParameterType(values_);
    if (valuesType == TrelmSDK::TYPE_FRGBA_TAB)
        color_ = true;
    else if (valuesType != TrelmSDK::TYPE_FLOAT_TAB)
        return;
    SetRef(block);
    if (color_)
        editor_ = new TrelmSDK::UI::QtrelmColorGradient(true, this);
    else
        editor_ = new TrelmSDK::UI::QtrelmFloatGradient(true, this);
    editor_->setObjectName("gradient");
    grid->addWidget(editor_, 0, 0);
    connect(editor_, &TrelmSDK::UI::QtrelmGradient::dataPointsChanged, this,
            &RampWidget::setPoints);
    connect(editor_, &TrelmSDK::UI::QtrelmGradient::interactiveChanged, this,
            &RampWidget::setInteractive);
    // Fills the editor and normalises the tables through load's own writeBack.
    load(kNow);
}

RampWidget::~RampWidget() {
    // A drag cut short by the widget going away still closes its undo step.
    if (editor_ && editor_->isInteractive() && !theHold.IsSuspended() && theHold.Level() > 0)
        theHold.Accept(UndoLabel().toStdWString());
    SetRef(nullptr);
}

void RampWidget::load(TimeValue t) {
    IParamBlock2* b = block();
    if (!b || !editor_) return;
    // The position table's count sets the number of knots that are read.
    const int n = b->Count(position_);
    QVector<DataPoint> points;
    for (int i = 0; i < n; ++i) {
        DataPoint d;
        d.position = b->GetFloat(position_, t, i);
        if (color_) {
            const AColor c = b->GetAColor(values_, t, i);
            // Only RGB goes to the editor; the alpha stays in the table, and writeBack keeps it.
            d.value[0] = c.r, d.value[1] = c.g, d.value[2] = c.b;
        } else {
            d.value[0] = b->GetFloat(values_, t, i);
        }
        d.reserved = 0;
        d.interpolation = b->GetInt(interpolation_, t, i);
        points.push_back(d);
    }
    // Blocks the editor's signals so that setDataPoints does not call back into setPoints.
    const QSignalBlocker quiet(editor_);
    const int selected = editor_->selectedIndex();
    editor_->setSelectedIndex(-1);
    editor_->setDataPoints(points);
    // Writes the knots back sorted and aligns all three table counts, but without calling
    // beforeEdit or afterEdit.
    writeBack(points, false);
    // The old selection is clamped to the new count. For example, selected 4 with 3 knots gives 2,
    // and no knots gives -1.
    editor_->setSelectedIndex(std::min(selected, n - 1));
}

void RampWidget::setPoints(const QVector<DataPoint>& points) {
    writeBack(points, true);
}

void RampWidget::writeBack(const QVector<DataPoint>& points, bool fromEditor) {
    IParamBlock2* b = block();
    if (!b || !editor_) return;
    if (fromEditor && beforeEdit) beforeEdit();
    // Outside a drag, each write is its own undo step. During a drag, the writes fall into the
    // hold that setInteractive opened.
    const bool step = !editor_->isInteractive() && !theHold.IsSuspended();
    if (step) theHold.Begin();
    const QSignalBlocker quiet(editor_);
    // Makes NotifyRefChanged ignore the change messages that these writes send.
    writing_ = true;
    const int n = int(points.size());
    // All three tables are resized to the knot count, so that indices match across them.
    for (ParamID id : {ParamID(position_), ParamID(values_), ParamID(interpolation_)})
        if (b->Count(id) != n) b->SetCount(id, n);
    QVector<DataPoint> sorted = points;
    // Knots are stored in position order. The stable sort keeps the editor's order among knots
    // with equal positions.
    std::stable_sort(sorted.begin(), sorted.end(), [](const DataPoint& a, const DataPoint& c) {
        return a.position < c.position;
    });
    for (int i = 0; i < n; ++i) {
        const DataPoint& d = sorted[i];
        // Only values that differ are written, so unchanged knots send no change.
        if (b->GetFloat(position_, kNow, i) != d.position)
            b->SetValue(position_, kNow, d.position, i);
        if (color_) {
            const AColor now = b->GetAColor(values_, kNow, i);
            if (now.r != d.value[0] || now.g != d.value[1] || now.b != d.value[2])
                b->SetValue(values_, kNow, AColor(d.value[0], d.value[1], d.value[2], now.a), i);
        } else if (b->GetFloat(values_, kNow, i) != d.value[0]) {
            b->SetValue(values_, kNow, d.value[0], i);
        }
        if (b->GetInt(interpolation_, kNow, i) != d.interpolation)
            b->SetValue(interpolation_, kNow, d.interpolation, i);
    }
    writing_ = false;
    if (step) theHold.Accept(UndoLabel().toStdWString());
    if (fromEditor && afterEdit) afterEdit();
}

void RampWidget::setInteractive(bool on) {
    // A drag opens one hold when it starts and accepts it when it ends, which makes the whole drag
    // one undo step.
    if (theHold.IsSuspended()) return;
    if (on)
        theHold.Begin();
    else if (theHold.Level() > 0)
        theHold.Accept(UndoLabel().toStdWString());
}

RefResult RampWidget::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&,
                                       RefMessage message, bool) {
    // Changes from elsewhere (undo, scripts) are shown once the change is over.
    if (message == TrelmSDK::REFMSG_CHANGE && !writing_ && !reloadQueued_ && editor_ &&
        !editor_->isInteractive()) {
        // The flag folds any number of change messages into a single deferred reload.
        reloadQueued_ = true;
        // A zero timeout runs the reload on the event loop, after the current change has finished.
        QTimer::singleShot(0, this, [this] {
            reloadQueued_ = false;
            load(kNow);
        });
    }
    return TrelmSDK::REF_SUCCEED;
}

// The automatic parameter UI: one control per parameter of a block, chosen from its type, laid
// out in rows by pack name and bound to the parameter by object name. Plug-ins derive from
// AutoUI to choose labels, tooltips, grouping and controls themselves.
#pragma once

#ifndef Q_MOC_RUN
#include <trelm/core/weak_reference.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/ui/param_block_widget.h>
#endif

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QGridLayout;

namespace TrelmSDK::UI {

class AutoUI {
public:
    explicit AutoUI(int features = 0);
    virtual ~AutoUI();
    AutoUI(const AutoUI&) = delete;
    AutoUI& operator=(const AutoUI&) = delete;

    // The row label: the block's local name of the parameter, else its internal name.
    virtual QString displayName(const ParamDef& def);
    // Parameters with the same text before the last "|" share a row, ordered by the number
    // after it; "" gives the parameter a row of its own.
    virtual QString paramPackName(const ParamDef& def);
    virtual QString paramToolTip(const ParamDef& def);
    // Trims a label and drops a trailing colon (the layout adds none).
    virtual QString fixLabel(const QString& label);
    // The default control for the parameter, named by its internal name; none for a parameter
    // without one. The caller binds it (or, when none is returned, a control found by name).
    virtual QWidget* createParamUI(const ParamDef& def, int flavour, QWidget* parent);
    // Fills widget with the controls of every visible parameter of block, in a grid of label
    // and control columns, and binds them.
    virtual void setupWidget(QWidget* widget, IParamBlock2& block);

    int features() const { return features_; }
    // The block being shown (none once it was deleted).
    IParamBlock2* block() const { return block_.Get(); }
    // The grid the last setupWidget filled.
    QGridLayout* grid() const { return grid_; }
    // Where controls named after parameters are looked for when createParamUI returns none.
    void setBindingRoot(QWidget* root) { root_ = root; }
    QWidget* bindingRoot() const { return root_; }
    // Shows the block's values at time t in every bound control.
    void updateWidgets(TimeValue t = 0);
    // Drops every binding (the controls stay).
    void unbindAll();

    // Called around every change made through a control.
    std::function<void()> beforeEdit;
    std::function<void()> afterEdit;

protected:
    // Binds w to the parameter: shows its value and writes every change back, one undo step
    // per change.
    void bind(QWidget* w, const ParamDef& def);

private:
    struct Binding {
        QPointer<QWidget> widget;
        ParamID id;
        int type;
        std::vector<QMetaObject::Connection> connections;
    };
    void load(Binding& b, TimeValue t);
    void edit(const std::function<void(IParamBlock2&)>& change);

    int features_;
    WeakRef<IParamBlock2> block_;
    QPointer<QWidget> root_;
    QGridLayout* grid_ = nullptr;
    std::vector<Binding> bindings_;
};

} // namespace TrelmSDK::UI

// The shader parameter panel and its rebuild after a recompilation.
#include "ui/osl_shader_param_rollup.h"

#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/core/file_resolution.h>
#include <trelm/core/ref_messages.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

namespace {

const char* const kAccuracyTip =
    "Indicates the confidence level by which the viewport shader generator has converted the "
    "OSL code for use in the realtime view (Realistic mode only).\n\nNot every function in OSL "
    "is supported by the viewport pipeline, and this value is essentially the percentage of "
    "fully supported functions in the code. But even at 100% some differences can still exist; "
    "for example, the 'gabor' noise is approximated.\n\nAt less than 100%, more information is "
    "available by displaying 'info' messages in the Render Message Window on the 'Material "
    "Editor' tab, or in the error message pane in the OSL Editor when hitting 'Compile'";

// The next free row of a grid (rowCount is 1 for an empty grid).
int NextRow(QGridLayout* grid) {
    // With a custom form in row 0, this returns 1, so the next item goes below it.
    return grid->isEmpty() ? 0 : grid->rowCount();
}

} // namespace

RefResult OSLShaderParamRollup::MapWatch::NotifyRefChanged(const Interval&, RefTargetHandle,
                                                           PartID&, RefMessage message, bool) {
    // Only REFMSG_CHANGE schedules a rebind; success is returned for every message.
    if (message == TrelmSDK::REFMSG_CHANGE) owner_.scheduleRebind();
    return TrelmSDK::REF_SUCCEED;
}

OSLShaderParamRollup::OSLShaderParamRollup(QWidget* parent) : QTrelmParamBlockWidget(parent) {
    setObjectName("oslShaderParams");
    autoUI_.setRootWidget(this);
    // The hooks are checked when an edit happens, so they may be assigned after construction.
    autoUI_.beforeEdit = [this] {
        if (beforeEdit) beforeEdit();
    };
    autoUI_.afterEdit = [this] {
        if (afterEdit) afterEdit();
    };
}

OSLShaderParamRollup::~OSLShaderParamRollup() {
    // Unbinds before dropping the map reference.
    autoUI_.unbindAll();
    map_.SetRef(nullptr);
}

OSLTex* OSLShaderParamRollup::map() const {
    return dynamic_cast<OSLTex*>(map_.GetRef());
}

void OSLShaderParamRollup::scheduleRebind() {
    // A new shader block replaces the shown one during the map's update: rebind once it is over.
    if (rebindQueued_) return;
    rebindQueued_ = true;
    // A zero-delay timer runs after the current event processing. Tied to this widget as its
    // context, it does not run after the panel is destroyed.
    QTimer::singleShot(0, this, [this] {
        rebindQueued_ = false;
        OSLTex* m = map();
        if (!m) return;
        // Rebuilds when the block or the code key differs from the shown one; otherwise only
        // values and accuracy are refreshed.
        if (m->ShaderBlock() != block_.Get() || m->Key() != autoUI_.shaderKey())
            SetParamBlock(m, m->ShaderBlock());
        else
            UpdateUI(0); // values changed elsewhere (scripts, undo)
    });
}

void OSLShaderParamRollup::clearContent() {
    autoUI_.unbindAll();
    // Deletes only direct child widgets and then the layout; autoUI is unbound before the widgets
    // it was bound to are deleted.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
    delete layout();
}

void OSLShaderParamRollup::SetParamBlock(TrelmSDK::ReferenceMaker* owner, IParamBlock2* block) {
    // 1: the map and its code's key.
    auto* tex = dynamic_cast<OSLTex*>(owner);
    map_.SetRef(tex);
    // Without a Tessel Map the key is 0.
    const SourceKey key = tex ? tex->Key() : 0;
    const bool keyChanged = key != autoUI_.shaderKey();
    autoUI_.setShaderKey(key);
    autoUI_.setBlockHolder(owner);
    // 2: a new block (or shader) replaces the panel's content.
    if (block != block_.Get() || keyChanged || !layout()) {
        block_ = TrelmSDK::WeakRef<IParamBlock2>(block);
        autoUI_.setShaderBlock(block);
        const bool updates = updatesEnabled();
        // Repaints stay off during the rebuild and are restored to their earlier setting at step
        // 7.
        setUpdatesEnabled(false);
        clearContent();
        const double scale = TrelmSDK::UI::UIScaleFactor();

        // 3: a Designer layout named after the shader file, next to it.
        MSTR path = tex && tex->FixedBlock() ? tex->FixedBlock()->GetStr(kOSLPath) : MSTR();
        QString shaderDir;
        QGridLayout* custom = nullptr;
        if (!path.empty()) {
            if (auto* resolver = TrelmSDK::IFileResolutionManager::GetInstance())
                resolver->GetFullFilePath(path, TrelmSDK::AssetType::Other);
            const QFileInfo shader(QString::fromStdWString(path));
            shaderDir = shader.absolutePath();
            // For a shader "/s/wood.osl", the form is read from "/s/wood.ui".
            QFile file(shaderDir + "/" + shader.completeBaseName() + ".ui");
            if (file.open(QIODevice::ReadOnly)) {
                TrelmSDK::UI::QtrelmUiLoader loader;
                if (QWidget* form = loader.load(&file, this)) {
                    // The form takes row 0 across both columns, and the generated controls go in
                    // their own widget below it.
                    custom = new QGridLayout(this);
                    custom->addWidget(form, 0, 0, 1, 2);
                }
            }
        }
        // 4: the generated controls.
        if (block) {
            if (custom) {
                auto* generated = new QWidget(this);
                custom->addWidget(generated, NextRow(custom), 0, 1, 2);
                autoUI_.setupWidget(generated, *block);
            } else {
                autoUI_.setupWidget(this, *block);
            }
            if (QGridLayout* g = autoUI_.grid()) {
                // Stretches of 1 and 2 give column 0 one third and column 1 two thirds of the
                // spare width.
                g->setColumnStretch(0, 1);
                g->setColumnStretch(1, 2);
            }
        }
        // 5: margins and the logo (the shader's own when it names one that exists).
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid && tex) {
            const int margin = int(8 * scale);
            grid->setContentsMargins(margin, margin, margin, margin);
            // The built-in logo is replaced by the file named under "logo" in the shader-level
            // metadata (empty key), resolved against the shader's folder, only if that file exists
            // and loads.
            QPixmap image(":/osl/osl-logo.png");
            const auto info = autoUI_.description();
            if (info && !shaderDir.isEmpty()) {
                const auto shaderMeta = info->metadata.find("");
                if (shaderMeta != info->metadata.end()) {
                    const auto logo = shaderMeta->second.find("logo");
                    if (logo != shaderMeta->second.end()) {
                        const QString file = shaderDir + "/" + QString::fromStdString(logo->second);
                        QPixmap own;
                        if (QFileInfo::exists(file) && own.load(file)) image = own;
                    }
                }
            }
            logo_ = new QLabel(this);
            logo_->setObjectName("oslLogo");
            logo_->setMaximumWidth(int(320 * scale));
            logo_->setMargin(int(6 * scale));
            logo_->setAlignment(Qt::AlignCenter);
            // At scale 1 the width is 320 - 2*6 = 308; a 600x200 image gets a height of
            // 308*200/600 = 102. The max(1, …) guards keep a null image from dividing by zero.
            const int w = int(320 * scale) - 2 * logo_->margin();
            logo_->setPixmap(
                image.scaled(w, std::max(1, image.height() * w / std::max(1, image.width())),
                             Qt::KeepAspectRatio, Qt::SmoothTransformation));
            grid->addWidget(logo_, NextRow(grid), 0, 1, 2, Qt::AlignHCenter);
        }
        // 6: the viewport accuracy.
        accuracy_ = new QLabel(this);
        accuracy_->setObjectName("viewportAccuracy");
        accuracy_->setAlignment(Qt::AlignCenter);
        accuracy_->setToolTip(QString::fromUtf8(kAccuracyTip));
        // The long tooltip stays up for 30 seconds.
        accuracy_->setToolTipDuration(30000);
        if (grid)
            grid->addWidget(accuracy_, NextRow(grid), 0, 1, 2);
        else
            (new QGridLayout(this))->addWidget(accuracy_, 0, 0, 1, 2);
        // 7
        setUpdatesEnabled(updates);
    }
    // Runs on every call, whether or not the content was rebuilt.
    refreshAccuracy();
}

void OSLShaderParamRollup::UpdateUI(TimeValue t) {
    autoUI_.updateWidgets(t);
    refreshAccuracy();
}

void OSLShaderParamRollup::refreshAccuracy() {
    if (!accuracy_) return;
    OSLTex* tex = map();
    auto* published = tex ? static_cast<TrelmSDK::OSL::ITesselMapInterface*>(tex) : nullptr;
    // The accuracy is clamped to 0..100 and is 0 without a map.
    const int a = published ? std::clamp(published->GetViewportAccuracy(), 0, 100) : 0;
    QPalette palette = accuracy_->palette();
    // The background darkens from red (150,50,50) at 0 toward (50,50,50) at 100.
    palette.setColor(QPalette::Window, QColor(150 - a, 50, 50));
    palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
    accuracy_->setPalette(palette);
    // Without auto fill, the label would not paint the Window colour.
    accuracy_->setAutoFillBackground(true);
    accuracy_->setText(a == 0 ? tr("Viewport: No conversion possible; Baked texture used")
                              : tr("Viewport Accuracy (in Realistic Mode): %1%").arg(a));
}

void RegisterShaderParamPanel() {
    // Each request gets a new panel bound to that map and block.
    SetShaderPanelFactory([](OSLTex& map, IParamBlock2& block) -> QWidget* {
        auto* panel = new OSLShaderParamRollup;
        panel->SetParamBlock(&map, &block);
        return panel;
    });
}

// OSLMainRollup: the first panel of a Tessel Map. It shows where the map's OSL source lives
// (linked file or embedded code), toggles the link, loads another file, opens the code editor,
// applies presets from the shader's preset file and shows the shader's help.
#pragma once

#include "ui/osl_presets.h"

#include <trelm/ui/param_block_widget.h>

class OSLTex;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;

class OSLMainRollup : public TrelmSDK::QTrelmParamBlockWidget {
    Q_OBJECT
public:
    OSLMainRollup(OSLTex& map, IParamBlock2& fixedBlock, QWidget* parent = nullptr);

    void UpdateUI(TimeValue) override { Update(false); }

    bool FileFound() const { return fileFound_; }
    bool FileDiffers() const { return fileDiffers_; }
    const PresetTable& Presets() const { return presets_; }

public slots:
    void on_pathdisplay_clicked();
    void on_editbutton_clicked();
    void on_linkbutton_clicked();
    void on_preset_currentIndexChanged(int index);
    // Shows the map's state; modeToggled reloads an open editor's text and messages.
    void Update(bool modeToggled = false);
    void updateHelpText();

private:
    // The map while it exists (the panel may outlive it until the host rebuilds its panels).
    OSLTex* map() const;
    void updatePresets(const QString& oslPath);

    OSLTex* map_;
    QPushButton* pathdisplay_;
    QToolButton* linkbutton_;
    QToolButton* editbutton_;
    QLabel* helpbox_;
    QGroupBox* presetGroup_;
    QComboBox* preset_;
    bool fileFound_ = false;
    bool fileDiffers_ = false;
    PresetTable presets_;
    bool fillingPresets_ = false;
};

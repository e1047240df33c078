// The map's windows in the host: the panels its class descriptor hands the map editor, and the
// code editor docked in the host's main window (at most one per map).
#pragma once

class OSLTex;
class OSLPopupEditor;

// Has the class descriptor make the map's panels (the main rollup for the fixed block).
void InstallMapPanels();

// The map's open code editor, or none.
OSLPopupEditor* EditorOf(const OSLTex& map);
// Opens the map's code editor in a dock of the host's main window (or alone without one) and
// brings it to the front; an editor already open is only raised.
OSLPopupEditor* OpenEditor(OSLTex& map);
// Closes the map's code editor and its dock.
void CloseEditor(OSLTex& map);

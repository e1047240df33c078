// Scene files create Tessel Maps by this class name.
#pragma once

inline constexpr const char* kTesselMapSceneClass = "Tessel Map";

// Adds the class to the host's map registry (once; later calls do nothing).
bool RegisterTesselMapSceneClass();

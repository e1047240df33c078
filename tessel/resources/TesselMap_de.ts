<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>TesselMap</name>
    <message>
        <location filename="../map/map_resources.cpp" line="13"/>
        <source>Tessel Map: texture maps written in the Open Shading Language</source>
        <translation>Tessel Map: Texturen, geschrieben in der Open Shading Language</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="14"/>
        <source>Tessel</source>
        <translation>Tessel</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="15"/>
        <source>OSL Code</source>
        <translation>OSL-Code</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="16"/>
        <source>Shader File</source>
        <translation>Shader-Datei</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="17"/>
        <source>Change OSL Shader</source>
        <translation>OSL-Shader ändern</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="18"/>
        <source>Tessel Map</source>
        <translation>Tessel-Map</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="19"/>
        <source>Tessel Map Parameters</source>
        <translation>Tessel-Map-Parameter</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="20"/>
        <source>Shader Code</source>
        <translation>Shader-Code</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="21"/>
        <source>Auto-Update from File</source>
        <translation>Automatisch aus Datei aktualisieren</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="22"/>
        <source>Shader Name</source>
        <translation>Shader-Name</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="23"/>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="24"/>
        <source>Tessel Shaders</source>
        <translation>Tessel-Shader</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="25"/>
        <source>Edit OSL Code</source>
        <translation>OSL-Code bearbeiten</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="27"/>
        <source>OSL Action</source>
        <translation>OSL-Aktion</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="26"/>
        <source>Reset OSL Parameters</source>
        <translation>OSL-Parameter zurücksetzen</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="25"/>
        <source>The map %s (%s) in the input %s of %s (%s) is not a Tessel Map: it is sampled through the host</source>
        <translation>Die Map %s (%s) im Eingang %s von %s (%s) ist keine Tessel-Map: sie wird über den Host abgetastet</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="28"/>
        <source>OSL Shader Files</source>
        <translation>OSL-Shader-Dateien</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="29"/>
        <source>Load OSL Shader</source>
        <translation>OSL-Shader laden</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="30"/>
        <source>Save OSL Shader</source>
        <translation>OSL-Shader speichern</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="31"/>
        <source>This folder holds the shaders installed with Trelm. A shader saved here may be replaced when Trelm is updated.

Save it here anyway?</source>
        <translation>Dieser Ordner enthält die mit Trelm installierten Shader. Ein hier gespeicherter Shader kann bei einem Update von Trelm ersetzt werden.

Trotzdem hier speichern?</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="32"/>
        <source>more...</source>
        <translation>mehr...</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="33"/>
        <source>Toggle OSL File Link</source>
        <translation>OSL-Dateiverknüpfung umschalten</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="36"/>
        <source>All Image Files</source>
        <translation>Alle Bilddateien</translation>
    </message>
    <message>
        <location filename="../map/map_resources.cpp" line="37"/>
        <source>All Files</source>
        <translation>Alle Dateien</translation>
    </message>
</context>
</TS>

// Resource strings of the plug-in module and their translations.
#include "module/module_resources.h"

#include "map/map_resources.h"

#include <QtCore/QLocale>
#include <QtCore/QTranslator>

// The catalogues are embedded with the module (resource name given in the build).
static void InitEmbeddedResources() {
    Q_INIT_RESOURCE(tessel_translations);
}

namespace {
constexpr const char* kCatalogueFolder = ":/tessel/translations";
} // namespace

std::string LoadModuleResources(HINSTANCE module, const std::string& locale) {
    InitEmbeddedResources();
    QTranslator translator;
    const bool translated =
        translator.load(QLocale(QString::fromStdString(locale)), QStringLiteral("TesselMap"),
                        QStringLiteral("_"), QString::fromLatin1(kCatalogueFolder));
    for (const ResourceEntry& e : ModuleResourceTable()) {
        QString text;
        if (translated) text = translator.translate(kTranslationContext, e.text);
        if (text.isEmpty()) text = QString::fromUtf8(e.text);
        TrelmSDK::SetResourceString(module, e.id, text.toStdWString());
    }
    return translated ? translator.language().toStdString() : std::string();
}

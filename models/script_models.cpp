/*
 * Connects the program to the Lua host by resolving its folders, forwarding shutdown and detecting
 * script models by dynamic type.
 */
#include "models/script_models.h"

#include <filesystem>

#include "core/model/spectrum_model.h"
#include "core/text/data_files.h"
#include "models/distribution/distribution.h"
#include "models/scripted/lua_host.h"
#include "models/scripted/lua_sub_spec.h"

namespace ost {

void load_script_models() {
    const std::filesystem::path models(find_data_file(u"models"));
    if (!std::filesystem::is_directory(models)) return;
    // The host also reads dualImpl.lua from this folder, so it must sit beside lib.lua.
    lua_load_models(models, std::filesystem::path(find_data_file(u"lib.lua")).parent_path());
}

void unload_script_models() { lua_shutdown(); }

bool uses_script_models(const SpectrumModel& model) {
    for (const SubModelPtr& m : model.subspecs) {
        const ISubSpec* s = m->subspec.get();
        // The next cast sees only the outer object, so a distribution is swapped for its inner
        // sub-spectrum first.
        if (const auto* d = dynamic_cast<const Distribution*>(s)) s = &d->inner();
        if (dynamic_cast<const LuaSubSpec*>(s)) return true;
    }
    return false;
}

}  // namespace ost

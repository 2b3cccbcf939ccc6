#include "models/script_models.h"

#include <filesystem>

#include "core/text/data_files.h"
#include "models/scripted/lua_host.h"

namespace ost {

void load_script_models() {
    const std::filesystem::path models(find_data_file(u"models"));
    if (!std::filesystem::is_directory(models)) return;
    lua_load_models(models, std::filesystem::path(find_data_file(u"lib.lua")).parent_path());
}

void unload_script_models() { lua_shutdown(); }

}  // namespace ost

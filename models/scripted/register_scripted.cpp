/*
 * Enters a single built-in model in the factory, created through SpectrumM::create, under a fixed
 * display name.
 */
#include "models/scripted/register_scripted.h"

#include "core/model/sub_spec_factory.h"
#include "models/scripted/spectrum_m.h"

namespace ost {

void register_scripted_models(SubSpecFactory& f) {
    f.add(&SpectrumM::create, nullptr, u"Spectrum", false);
}

}  // namespace ost

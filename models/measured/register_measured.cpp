/*
 * Enters SpectrumM through its own create function, which ignores the null user data passed here.
 */
#include "models/measured/register_measured.h"

#include "core/model/sub_spec_factory.h"
#include "models/measured/measured_spectrum.h"

namespace ost {

void register_measured_models(SubSpecFactory& f) {
    f.add(&SpectrumM::create, nullptr, u"Spectrum", false);
}

}  // namespace ost

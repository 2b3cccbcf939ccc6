// The receiving end of IModelExtVars::exportVars: a sub-spectrum hands each
// derived variable to the model's macro expander as a pair
//
//     (reference text, program text)     e.g. ("[3:Xδ]", "3@J=…;\n…")
//
// where the reference is written like a parameter reference of the
// sub-spectrum and the program may define helper statements before its
// last expression.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace ost {

using ExtVarSink = std::function<void(std::u16string, std::u16string)>;

// Moves both texts into the sink; an empty sink throws std::bad_function_call.
inline void call_ext_var_sink(const ExtVarSink& sink, std::u16string reference,
                              std::u16string program) {
    sink(std::move(reference), std::move(program));
}

}  // namespace ost

// The one way from expression text to a compiled expression: parse, flatten
// associative chains, fold constants, compile to a stack program. Failures
// come back as values, never as exceptions.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace ost {

class IExpr;
class AstNode;
struct ExprCallee;

namespace Expression {

// A list of names (model parameters, or named constants with their values)
// that a text may use; index i is what a reference to name(i) reads.
class IStringEnumerator {
public:
    virtual ~IStringEnumerator() = default;
    virtual size_t count() const = 0;
    virtual std::u16string name(size_t i) const = 0;
    virtual double value(size_t i) const = 0;
};

// Parameter names and named constants prepared once, for compiling many
// texts against the same names (a model's expressions): each compile then
// costs what its own text costs.
class Symbols {
public:
    // Either enumerator may be null (no names).
    Symbols(const IStringEnumerator* parameters, const IStringEnumerator* constants);
    ~Symbols();
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;

    struct Tables;
    const Tables& tables() const { return *tables_; }

private:
    std::unique_ptr<Tables> tables_;
};

// Either the compiled expression or the error that stopped it.
class CompileResult {
public:
    CompileResult(std::shared_ptr<IExpr> expr) : v_(std::move(expr)) {}
    CompileResult(std::runtime_error error) : v_(std::move(error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // The compiled expression; null when this holds an error.
    const std::shared_ptr<IExpr>& value() const {
        static const std::shared_ptr<IExpr> none;
        return has_value() ? std::get<0>(v_) : none;
    }
    // Precondition: !has_value().
    const std::runtime_error& error() const { return std::get<1>(v_); }
    // The error's message; empty for a compiled expression.
    std::string message() const { return has_value() ? std::string() : std::get<1>(v_).what(); }

private:
    std::variant<std::shared_ptr<IExpr>, std::runtime_error> v_;
};

// Compiles text against the parameter names and named constants; either
// enumerator may be null (no names).
CompileResult compile2(std::u16string_view text, const IStringEnumerator* parameters,
                       const IStringEnumerator* constants);
CompileResult compile2(std::u16string_view text, const Symbols& symbols);
// The same with callees: "<name>" of a callee reads its compiled form.
CompileResult compile2(std::u16string_view text, const Symbols& symbols,
                       std::span<const ExprCallee> callees);

}  // namespace Expression

// Tree passes, in place. ast_flatten merges nested '+' and '*' chains;
// ast_fold_constants evaluates what does not depend on parameters.
void ast_flatten(AstNode& node);
void ast_fold_constants(AstNode& node);

}  // namespace ost

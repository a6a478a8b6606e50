// The platform's errors: one exception type with a name and a reason.
// Containers raise them on misuse; the host catches them at the evaluation
// boundary and reports them.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/NSObject.h"

// Error names.
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSGenericException = "NSGenericException";  // a collection mutated while enumerated
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";

class QUOR_PLATFORM_API NSException : public std::runtime_error {
public:
    NSException(std::string name, std::string reason);
    const std::string& name() const noexcept { return name_; }
    const std::string& reason() const noexcept { return reason_; }

    [[noreturn]] static void raise(std::string name, std::string reason);

private:
    std::string name_;
    std::string reason_;
};

// The runtime's handler for a collection changed under fast enumeration:
// raises NSGenericException naming the collection.
[[noreturn]] QUOR_PLATFORM_API void objc_enumerationMutation(const NSObject* collection);

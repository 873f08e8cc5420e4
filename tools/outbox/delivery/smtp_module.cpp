// Loading the SMTP module with dlopen, once per process; it is never
// unloaded, as libcurl keeps process-wide state.
#include "tools/outbox/delivery/smtp_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace {

// Finds the module beside the running program, loads it and asks its entry point for the function
// table, turning each failure into a CannotReadOrWrite error with its reason.
messaging::OutboxError CannotLoad(const std::string& why)
{
    return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                  "cannot load the SMTP transport: " + why};
}

messaging::OutboxResult<const SmtpModule*> Load()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return CannotLoad("cannot find this program's file: " + error.message());
    const std::filesystem::path module = program.parent_path() / SENDWICK_SMTP_MODULE;
    // RTLD_NOW resolves functions at once, so a missing one fails here with a reason and not in
    // the middle of a delivery.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return CannotLoad(::dlerror());
    auto* entry = reinterpret_cast<decltype(&sendwick_smtp_module)>(::dlsym(handle, "sendwick_smtp_module"));
    if (!entry)
        return CannotLoad(module.string() + " is not the SMTP module");
    const SmtpModule* loaded = entry();
    if (!loaded)
        return CannotLoad("libcurl cannot be set up");
    return loaded;
}

}  // namespace

messaging::OutboxResult<const SmtpModule*> LoadSmtpModule()
{
    // Initialised once, even with several threads calling. A failure is kept as well, so later
    // calls repeat it without trying again.
    static const messaging::OutboxResult<const SmtpModule*> loaded = Load();
    return loaded;
}

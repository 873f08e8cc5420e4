// Choosing and building the transport. The keyring is asked through the
// SMTP module, which holds libsecret.
#include "tools/outbox/delivery/make_transport.h"

#include "tools/outbox/delivery/desktop_notifications.h"
#include "tools/outbox/delivery/password_command.h"
#include "tools/outbox/delivery/sendmail_transport.h"
#include "tools/outbox/delivery/smtp_module.h"

messaging::OutboxResult<std::unique_ptr<Transport>> MakeTransport(const DeliveryConfig& config)
{
    if (config.method == DeliveryConfig::Method::Sendmail)
        return std::unique_ptr<Transport>(new SendmailTransport(config.sendmailProgram, config.sendmailSeconds));
    std::string secret;
    const bool token = config.smtp.auth != SmtpSettings::Auth::Password;
    const auto& command = token ? config.smtp.tokenCommand : config.smtp.passwordCommand;
    if (!command.empty()) {
        auto fetched =
            RunSecretCommand(command, token ? "token-command" : "password-command", token ? "token" : "password");
        if (!fetched)
            return fetched.error();
        secret = std::move(*fetched);
    }
    STORE_TRY_ASSIGN(module, LoadSmtpModule());
    if (config.smtp.passwordInKeyring) {
        STORE_TRY_ASSIGN(stored,
                         module->lookUpPassword(SessionBusAddress(), KeyringItem{config.smtp.url, *config.smtp.user}));
        secret = std::move(stored);
    }
    // The transport hands the secret to libcurl and wipes this copy.
    return module->newTransport(config.smtp, secret);
}

// Choosing and building the transport.
#include "tools/outbox/make_transport.h"

#include "tools/outbox/password_command.h"
#include "tools/outbox/sendmail_transport.h"
#include "tools/outbox/smtp_transport.h"

std::variant<std::unique_ptr<Transport>, std::string> MakeTransport(const DeliveryConfig& config)
{
    if (config.method == DeliveryConfig::Method::Sendmail)
        return std::unique_ptr<Transport>(new SendmailTransport(config.sendmailProgram));
    std::optional<std::string> password = std::string();
    if (!config.smtp.passwordCommand.empty()) {
        std::string why;
        password = RunPasswordCommand(config.smtp.passwordCommand, why);
        if (!password)
            return why;
    }
    // The transport hands the password to libcurl and wipes this copy.
    return std::unique_ptr<Transport>(new SmtpTransport(config.smtp, *password));
}

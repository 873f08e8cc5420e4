// Choosing and building the transport.
#include "tools/outbox/delivery/make_transport.h"

#include "tools/outbox/delivery/password_command.h"
#include "tools/outbox/delivery/sendmail_transport.h"
#include "tools/outbox/delivery/smtp_transport.h"

messaging::Result<std::unique_ptr<Transport>> MakeTransport(const DeliveryConfig& config)
{
    if (config.method == DeliveryConfig::Method::Sendmail)
        return std::unique_ptr<Transport>(new SendmailTransport(config.sendmailProgram, config.sendmailSeconds));
    std::string password;
    if (!config.smtp.passwordCommand.empty()) {
        auto fetched = RunPasswordCommand(config.smtp.passwordCommand);
        if (!fetched)
            return fetched.error();
        password = std::move(*fetched);
    }
    // The transport hands the password to libcurl and wipes this copy.
    return std::unique_ptr<Transport>(new SmtpTransport(config.smtp, password));
}

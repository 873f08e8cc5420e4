// The SMTP transport lives in a module of its own, loaded only by `send`,
// `check` and `setup`, with what else delivery needs from large libraries
// (the keyring through libsecret, autoconfig files over HTTPS): libcurl,
// libsecret and the twenty-odd libraries they bring would otherwise load,
// and cost memory and time, at every start of every command. The module is found at a path fixed when the program was
// built, relative to the program's own file (never from the environment or the working directory), so an installed
// program loads the installed module and a program in the build tree the one built beside it.
//
// Program and module come from one build of one source, so what they hand
// each other is plain C++: the table below, behind one C symbol.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/delivery/keyring.h"
#include "tools/outbox/delivery/transport.h"

#include <memory>
#include <optional>
#include <string>

// The parts of an SMTP URL the configuration keeps, as libcurl reads it.
struct SmtpUrl {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    bool hasUser = false;  // a user, password or login options
    // What else the URL holds ("a path", "a query", "a fragment"), empty
    // when nothing: libcurl would use a path as the name EHLO gives.
    std::string extra;
};

struct SmtpModule {
    // Nothing when libcurl cannot read the URL or finds no scheme or host.
    std::optional<SmtpUrl> (*readUrl)(const std::string& url);
    // The password or token is handed to libcurl and wiped from `secret`.
    std::unique_ptr<Transport> (*newTransport)(const SmtpSettings& settings, std::string& secret);
    // A small document over verified HTTPS only (https_fetch.h).
    messaging::OutboxResult<std::string> (*fetchHttps)(const std::string& url,
                                                       const std::optional<std::string>& caFile);
    // The SMTP password in the desktop keyring (keyring.h).
    messaging::OutboxResult<std::string> (*lookUpPassword)(const std::string& bus, const KeyringItem& item);
    messaging::OutboxStatus (*storePassword)(const std::string& bus, const KeyringItem& item, std::string& password);
};

// The module's one entry point; it readies libcurl for the process.
extern "C" const SmtpModule* sendwick_smtp_module();

// Loads the module on the first call; fails with the loader's reason.
messaging::OutboxResult<const SmtpModule*> LoadSmtpModule();

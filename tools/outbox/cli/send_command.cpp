// The send run. Order matters for never losing a mail: the mail's frame is
// rendered into its spool first (the rest fills in as the peer takes it,
// spool.h), the mail marked "sending" only then, marked "uncertain"
// just before it could first arrive, and its outcome is recorded as soon as
// the transport answers. A run killed anywhere leaves the mail in the
// Outbox: "sending" (nothing can have arrived: deferred) or "uncertain".
//
// How far a run goes after a failure:
// - one about every mail (greeting, login, certificate, no connection)
//   gives every due mail that outcome and ends the run;
// - a temporary one (or no answer) ends the run, the rest wait untried;
// - after a permanent refusal of one mail the next mail is tried on a new
//   connection, but a second failure ends the run: no run opens more than
//   one connection after a failure.
// A mail refused before any connection (no recipient, cannot be rendered)
// costs no connection and does not count.
#include "tools/outbox/cli/send_command.h"

#include "platform/messaging/outbox/outbox_delivery.h"
#include "tools/outbox/cli/messages.h"
#include "tools/outbox/delivery/delivery_policy.h"
#include "tools/outbox/delivery/held_mail_notice.h"
#include "tools/outbox/delivery/make_transport.h"
#include "tools/outbox/delivery/send_lock.h"
#include "tools/outbox/delivery/send_report.h"
#include "tools/outbox/delivery/spool.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/render_for_send.h"
#include "tools/outbox/render/text.h"

#include <signal.h>

#include <chrono>
#include <ctime>

using namespace messaging;

namespace {

// A run starts no mail after this long, and no attempt outlasts it, so a
// slow peer cannot keep the send lock (and the timer's runs) for ever.
constexpr std::chrono::seconds kLongestRun{60 * 60};

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The envelope's recipients (Bcc included), or why the mail cannot go to them.
OutboxResult<std::vector<std::string>> EnvelopeRecipients(const StoredMessage& message)
{
    auto recipients = RecipientsOf(message);
    if (!recipients)
        return OutboxError{OutboxFailure::MailDamaged, "refused: " + recipients.error().message};
    std::vector<std::string> addresses;
    for (const Recipient& recipient : *recipients)
        addresses.push_back(recipient.address);
    if (addresses.empty())
        return OutboxError{OutboxFailure::MailDamaged, "refused: the mail has no recipient"};
    return addresses;
}

// A stored value that can never make a mail is for good; anything else
// (a read that failed, a full disk) may pass.
Verdict VerdictOfLocalFailure(const OutboxError& error)
{
    return error.failure == OutboxFailure::MailDamaged ? Verdict::Held : Verdict::Deferred;
}

struct Attempt {
    Outcome outcome;
    bool reachedPeer;
};

class SendRun {
public:
    SendRun(const DeliveryConfig& config, OutboxDelivery& delivery, Transport& transport,
            std::chrono::steady_clock::time_point end)
        : config_(config),
          delivery_(delivery),
          transport_(transport),
          end_(end),
          report_(stdout)
    {}

    // Tries the due mails in order, as the rules at the top say.
    OutboxStatus Run(std::vector<OutboxMail*>& due);

private:
    OutboxResult<Attempt> Deliver(OutboxMail& mail);
    OutboxStatus Record(OutboxMail& mail, const Outcome& outcome);

    const DeliveryConfig& config_;
    OutboxDelivery& delivery_;
    Transport& transport_;
    std::chrono::steady_clock::time_point end_;
    SendReport report_;
};

OutboxStatus SendRun::Run(std::vector<OutboxMail*>& due)
{
    bool failedBefore = false;
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (std::chrono::steady_clock::now() >= end_) {
            report_.Note("the run has lasted its longest; the other mails wait for the next");
            return Ok();
        }
        STORE_TRY_ASSIGN(attempt, Deliver(*due[i]));
        if (due[i]->gone)
            continue;
        const Outcome& outcome = attempt.outcome;
        STORE_TRY(Record(*due[i], outcome));
        if (outcome.verdict == Verdict::Sent || !attempt.reachedPeer)
            continue;
        if (outcome.concern == Concern::EveryMail) {
            for (std::size_t j = i + 1; j < due.size(); ++j) {
                report_.Starting(due[j]->message.id, 0, "");
                STORE_TRY(Record(*due[j], outcome));
            }
            return Ok();
        }
        if (outcome.verdict != Verdict::Held || failedBefore)
            return Ok();
        failedBefore = true;
    }
    return Ok();
}

OutboxResult<Attempt> SendRun::Deliver(OutboxMail& mail)
{
    const DeliveryRecord before = mail.record;
    // The mail's rows and data as they stand now, taken only for its turn
    // and let go with it, so a run holds one mail's data (and its content
    // files' descriptors) at a time however long the Outbox.
    STORE_TRY_ASSIGN(current, delivery_.reader().Message(kOutbox, mail.message.id));
    if (!current) {
        mail.gone = true;
        report_.Starting(mail.message.id, 0, "");
        report_.Finished(mail.message.id, "not sent: it left the Outbox before its turn");
        return Attempt{Outcome{Verdict::Deferred, ""}, false};
    }
    const StoredMessage& message = *current;
    auto recipients = EnvelopeRecipients(message);
    if (!recipients) {
        report_.Starting(mail.message.id, 0, "");
        return Attempt{Outcome{Verdict::Held, recipients.error().message}, false};
    }
    auto spool = Spool::Open(SenderFolder(), delivery_.reader(), [&](GMimeStream* stream, const BodyLeftOut& leftOut) {
        return RenderForSend(delivery_.reader(), message, config_, leftOut)(stream);
    });
    if (!spool) {
        report_.Starting(mail.message.id, 0, Joined(*recipients));
        return Attempt{Outcome{VerdictOfLocalFailure(spool.error()), spool.error().message}, false};
    }
    report_.Starting(mail.message.id, spool->file().size, Joined(*recipients));
    STORE_TRY(delivery_.Write(mail.message.id, WhileSending(before)));
    OutboxStatus marked = Ok();
    const SendWatch watch{
        [this](std::uint64_t sent) { report_.Progress(sent); },
        [&]() {
            marked = delivery_.Write(
                mail.message.id, AfterFailure(before, Verdict::Uncertain, "handed over whole; no answer yet", Now()));
            return marked.ok();
        },
    };
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end_ - std::chrono::steady_clock::now());
    Outcome outcome = transport_.Send(spool->file(), Envelope{config_.fromAddress, *recipients}, watch, left.count());
    STORE_TRY(marked);
    // The spool never hands out the end of a mail it could not render, so
    // none of it arrived: the mail fares as one that could not be rendered.
    if (const auto& failure = spool->failure()) {
        const std::string why = "cannot render message " + std::to_string(mail.message.id) + ": " + failure->message;
        return Attempt{Outcome{VerdictOfLocalFailure(*failure), why}, false};
    }
    return Attempt{std::move(outcome), true};
}

OutboxStatus SendRun::Record(OutboxMail& mail, const Outcome& outcome)
{
    const DeliveryRecord after = outcome.verdict == Verdict::Sent
        ? AfterSent(mail.record, outcome.reply)
        : AfterFailure(mail.record, outcome.verdict, outcome.reply, Now());
    const OutboxStatus recorded = after.state == DeliveryState::Sent ? delivery_.MarkSent(mail.message.id, after)
                                                                     : delivery_.Write(mail.message.id, after);
    // Another program moved or deleted the mail while the peer took it:
    // it went out, and nothing of it is left to wait, so the run fares as
    // if it had been moved to Sent Items.
    const bool leftOutbox = !recorded && recorded.error().failure == OutboxFailure::MailGone;
    if (!recorded && !leftOutbox)
        return recorded;
    mail.record = after;
    report_.Finished(mail.message.id,
                     std::string(DeliveryStateName(after.state)) +
                         (after.lastReply.empty() ? "" : ": " + after.lastReply) +
                         (leftOutbox ? " (it had left the Outbox meanwhile)" : ""));
    return Ok();
}

// A mail left "sending" belongs to a sender stopped before the whole mail
// went out (after that it would be "uncertain"): none of it can have arrived.
OutboxStatus RecoverInterrupted(OutboxDelivery& delivery, std::vector<OutboxMail>& mails)
{
    for (OutboxMail& mail : mails) {
        if (mail.record.state != DeliveryState::Sending)
            continue;
        mail.record = AfterFailure(mail.record, Verdict::Deferred,
                                   "the sender stopped before the whole mail was handed over", Now());
        STORE_TRY(delivery.Write(mail.message.id, mail.record));
    }
    return Ok();
}

// The run's outcome stands whether or not the desktop hears of held mail;
// only a record that cannot be written fails the run.
OutboxStatus TellDesktop(OutboxDelivery& delivery, std::vector<OutboxMail>& mails)
{
    STORE_TRY_ASSIGN(untold, TellHeldMails(delivery, mails));
    if (untold)
        PrintError("held mail not shown on the desktop: " + *untold);
    return Ok();
}

// What is left in the Outbox after the run.
ExitStatus LeftOver(const std::vector<OutboxMail>& mails)
{
    bool waiting = false;
    for (const OutboxMail& mail : mails) {
        if (mail.gone)
            continue;
        if (mail.record.state == DeliveryState::Held)
            return kHeld;
        waiting = waiting || mail.record.state != DeliveryState::Sent;
    }
    return waiting ? kTryLater : kDone;
}

}  // namespace

ExitStatus RunSend(const DeliveryConfig& config, const SendOptions& options)
{
    const auto end = std::chrono::steady_clock::now() + kLongestRun;
    // A peer that closes the connection must not end the process.
    signal(SIGPIPE, SIG_IGN);
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Send);
    if (!delivery)
        return Fail(delivery.error());
    const auto lock = SendLock::Take(SenderFolder() / "send.lock");
    if (!lock)
        return Fail(lock.error());
    auto mails = delivery->Mails(StoreReader::Data::Heads);
    if (!mails)
        return Fail(mails.error());
    if (auto recovered = RecoverInterrupted(*delivery, *mails); !recovered)
        return Fail(recovered.error());
    std::vector<OutboxMail*> due;
    for (OutboxMail& mail : *mails)
        if (IsDue(mail.record, options.dueOnly, options.retryHeld, Now()))
            due.push_back(&mail);
    if (due.empty()) {
        std::printf("nothing to send now\n");
        if (auto told = TellDesktop(*delivery, *mails); !told)
            return Fail(told.error());
        return LeftOver(*mails);
    }

    auto transport = MakeTransport(config);
    if (!transport)
        return Fail(transport.error());
    SendRun run(config, *delivery, **transport, end);
    const OutboxStatus ran = run.Run(due);
    if (auto told = TellDesktop(*delivery, *mails); !told && ran)
        return Fail(told.error());
    if (!ran)
        return Fail(ran.error());
    return LeftOver(*mails);
}

ExitStatus RunCheck(const DeliveryConfig& config)
{
    signal(SIGPIPE, SIG_IGN);
    auto transport = MakeTransport(config);
    if (!transport)
        return Fail(transport.error());
    const Outcome outcome = (*transport)->Check();
    if (outcome.verdict == Verdict::Sent) {
        const std::string login = outcome.login.empty() ? "" : "logged in with " + outcome.login + "; ";
        std::printf("ok: %s%s\n", TerminalText(login).c_str(), TerminalText(outcome.reply).c_str());
        return kDone;
    }
    return Fail({outcome.verdict == Verdict::Held ? OutboxFailure::Held : OutboxFailure::TryLater, outcome.reply});
}

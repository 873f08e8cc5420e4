// The send run. Order matters for never losing a mail: the mail is rendered
// to its spool file first, marked "sending" only then, and its outcome is
// recorded as soon as the transport answers. A run killed anywhere leaves
// the mail in the Outbox, at worst "sending", which the next run treats as
// uncertain.
#include "tools/outbox/send_command.h"

#include "platform/messaging/mapi.h"
#include "platform/messaging/outbox_delivery.h"
#include "platform/messaging/store_reader.h"
#include "tools/outbox/mail_fields.h"
#include "tools/outbox/make_transport.h"
#include "tools/outbox/outbox_state.h"
#include "tools/outbox/render_for_send.h"
#include "tools/outbox/send_lock.h"
#include "tools/outbox/send_report.h"
#include "tools/outbox/spool.h"
#include "tools/outbox/text.h"

#include <signal.h>
#include <sysexits.h>

#include <ctime>

using namespace messaging;

namespace {

// Sends the due mails one after another and turns what happened into an exit code. RunSend takes
// the lock, recovers interrupted mails, reads the Outbox and passes each due mail to
// SendRun::Deliver, which checks the envelope, renders the spool, marks the mail, sends it and
// records the outcome. Deliver answers false to stop the loop; a store error then decides the exit
// code, otherwise LeftOver reads the store again for it. RunCheck uses the transport alone and
// touches neither lock nor store.
int Fail(int code, const std::string& message)
{
    // Flushes pending report output first, so the error appears after it when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", message.c_str());
    return code;
}

// The envelope's recipients (Bcc included), or why the mail cannot go to them.
std::variant<std::vector<std::string>, std::string> EnvelopeRecipients(const StoredMessage& message)
{
    auto recipients = RecipientsOf(message);
    if (!recipients)
        return "refused: " + recipients.error().message;
    std::vector<std::string> addresses;
    for (const Recipient& recipient : *recipients)
        addresses.push_back(recipient.address);
    // An empty list is refused here, so a transport is never started without an address to deliver
    // to.
    if (addresses.empty())
        return std::string("refused: the mail has no recipient");
    return addresses;
}

// Record calls this for verdicts other than Sent, so the last case, Temporary, is the one for
// Deferred.
Failure FailureOf(Verdict verdict)
{
    return verdict == Verdict::Held ? Failure::Permanent : verdict == Verdict::Uncertain ? Failure::Uncertain : Failure::Temporary;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The exit code for what is left in the Outbox after the run.
int LeftOver(StoreReader& reader, OutboxDelivery& delivery)
{
    // The state is read afresh instead of counted during the run, so mails that were not due, or
    // not reached because the run stopped early, count too.
    auto outbox = ReadOutboxState(reader, delivery);
    if (!outbox)
        return StoreFailure(outbox.error());
    bool held = false;
    bool waiting = false;
    for (const StoredMessage& mail : outbox->mails) {
        const DeliveryState state = outbox->RecordOf(mail.id).state;
        held = held || state == DeliveryState::Held;
        // States other than Held and Sent all count as waiting, "sending" and uncertain ones
        // included.
        waiting = waiting || (state != DeliveryState::Held && state != DeliveryState::Sent);
    }
    // Held outranks waiting: one held mail and three deferred ones give 69, not 75.
    return held ? EX_UNAVAILABLE : waiting ? EX_TEMPFAIL : EX_OK;
}

// Carries one mail at a time from check to recorded outcome. It keeps references only, so the
// config, store objects and transport must outlive it.
class SendRun {
public:
    SendRun(const DeliveryConfig& config, OutboxDelivery& delivery, StoreReader& reader, Transport& transport)
        : config_(config), delivery_(delivery), reader_(reader), transport_(transport), report_(stdout)
    {
    }

    // False when the run must end: the connection failed or the store cannot record.
    bool Deliver(const StoredMessage& mail);
    // The exit code of a store failure, 0 while there is none. It lets RunSend tell a failed store
    // from a transport that ended the run, as Deliver answers false for both.
    int storeError = 0;

private:
    bool Record(const StoredMessage& mail, Verdict verdict, const std::string& reply);

    const DeliveryConfig& config_;
    OutboxDelivery& delivery_;
    StoreReader& reader_;
    Transport& transport_;
    SendReport report_;
};

bool SendRun::Record(const StoredMessage& mail, Verdict verdict, const std::string& reply)
{
    const Status recorded = verdict == Verdict::Sent ? delivery_.MarkSent(mail.id, reply)
                                                     : delivery_.RecordFailure(mail.id, FailureOf(verdict), reply, std::time(nullptr));
    // Indexed by the verdict's numeric value, so the names must stay in the order of the enum and
    // cover all its values.
    const char* names[] = {"sent", "deferred", "held", "uncertain"};
    // Reported before the store's answer is looked at, so the user sees the real outcome even when
    // it could not be recorded.
    report_.Finished(mail.id, std::string(names[static_cast<int>(verdict)]) + (reply.empty() ? "" : ": " + reply));
    if (!recorded) {
        storeError = StoreFailure(recorded.error());
        return false;
    }
    return true;
}

bool SendRun::Deliver(const StoredMessage& mail)
{
    auto recipients = EnvelopeRecipients(mail);
    if (auto* refused = std::get_if<std::string>(&recipients)) {
        // Size 0 and no recipients, since nothing was rendered and no address list was accepted.
        // The mail becomes held and the run goes on with the next one.
        report_.Starting(mail.id, 0, "");
        return Record(mail, Verdict::Held, *refused);
    }
    const auto& addresses = std::get<std::vector<std::string>>(recipients);
    auto rendered = Spool::Render(DefaultStorePath().parent_path(), RenderForSend(reader_, mail, config_));
    if (auto* failed = std::get_if<std::string>(&rendered)) {
        report_.Starting(mail.id, 0, Joined(addresses));
        // Deferred rather than held, so a later run tries the rendering again.
        return Record(mail, Verdict::Deferred, *failed);
    }
    const Spool& spool = std::get<Spool>(rendered);
    report_.Starting(mail.id, spool.file().size, Joined(addresses));
    // The mark must be stored before the transport gets the first byte. Sent unmarked, a mail
    // whose run was then killed would look untouched and go out twice. If marking fails, nothing
    // is sent.
    if (auto marked = delivery_.MarkSending(mail.id); !marked) {
        storeError = StoreFailure(marked.error());
        return false;
    }
    const Outcome outcome = transport_.Send(spool.file(), Envelope{config_.fromAddress, addresses},
                                            [this](std::uint64_t sent) { report_.Progress(sent); });
    // Record stands on the left of && so that the outcome is stored even when the transport asks
    // to end the run.
    return Record(mail, outcome.verdict, outcome.reply) && !outcome.endsRun;
}

}  // namespace

int RunSend(const DeliveryConfig& config, const SendOptions& options)
{
    // A peer that closes the connection must not end the process.
    signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    // With `ec` the check does not throw; a path that cannot be examined is treated like a missing
    // store.
    if (!std::filesystem::exists(DefaultStorePath(), ec))
        return Fail(EX_NOINPUT, "no message store at " + DefaultStorePath().string());
    // Taken before RecoverInterrupted and kept until this function returns. Without it, the
    // recovery could take a mail that another live run is sending for one left by a killed run.
    const SendLock lock(DefaultStorePath().parent_path() / "send.lock");
    if (lock.result() == SendLock::Result::Busy)
        return Fail(EX_TEMPFAIL, "another send is running for this device");
    if (lock.result() == SendLock::Result::Failed)
        return Fail(EX_IOERR, lock.error());

    auto delivery = OutboxDelivery::OpenDefault(Database::Mode::ReadWrite);
    if (!delivery)
        return StoreFailure(delivery.error());
    // Must come before ReadOutboxState, so the choice of due mails sees the recovered states.
    if (auto recovered = delivery->RecoverInterrupted(std::time(nullptr)); !recovered)
        return StoreFailure(recovered.error());
    auto reader = StoreReader::OpenDefault();
    if (!reader)
        return StoreFailure(reader.error());
    auto outbox = ReadOutboxState(*reader, *delivery);
    if (!outbox)
        return StoreFailure(outbox.error());
    // Points into `outbox->mails`, so `outbox` must stay alive and unchanged until the sending
    // loop ends.
    std::vector<const StoredMessage*> due;
    // One time for the whole selection, so all mails are judged against the same moment.
    const std::int64_t now = std::time(nullptr);
    for (const StoredMessage& mail : outbox->mails)
        if (IsDue(outbox->RecordOf(mail.id), options.dueOnly, options.retryHeld, now))
            due.push_back(&mail);
    // Leaves before a transport is made, so with nothing due a bad transport configuration is not
    // reported. Held mails still show in the exit code.
    if (due.empty()) {
        std::printf("nothing to send now\n");
        return LeftOver(*reader, *delivery);
    }

    auto made = MakeTransport(config);
    if (auto* why = std::get_if<std::string>(&made))
        return Fail(EX_CONFIG, *why);
    // `made` keeps ownership; the reference is good for as long as that variant lives.
    Transport& transport = *std::get<std::unique_ptr<Transport>>(made);
    SendRun run(config, *delivery, *reader, transport);
    for (const StoredMessage* mail : due)
        if (!run.Deliver(*mail))
            break;
    if (run.storeError)
        return run.storeError;
    return LeftOver(*reader, *delivery);
}

int RunCheck(const DeliveryConfig& config)
{
    signal(SIGPIPE, SIG_IGN);
    auto made = MakeTransport(config);
    if (auto* why = std::get_if<std::string>(&made))
        return Fail(EX_CONFIG, *why);
    const Outcome outcome = std::get<std::unique_ptr<Transport>>(made)->Check();
    if (outcome.verdict == Verdict::Sent) {
        // The reply may hold text from the peer, so control characters are escaped before it
        // reaches the terminal.
        std::printf("ok: %s\n", TerminalText(outcome.reply).c_str());
        return EX_OK;
    }
    return Fail(outcome.verdict == Verdict::Held ? EX_UNAVAILABLE : EX_TEMPFAIL, TerminalText(outcome.reply));
}

// The keys VELMORA.CONF may hold, each with its kind and default. A feature that needs a site
// option declares it here, so this table is the one list of what the file can switch.
#include "SiteConfig.h"

namespace velmora {

const std::vector<TConfKey>& SiteConfigKeys() {
    static const std::vector<TConfKey> keys{
        // Whether a form's mailhost and mailport fields may choose the relay. Denied, they would
        // let any visitor make the server connect to any host and port it can reach.
        {.Name = "form_relay", .Kind = TConfKind::Choice, .Default = "deny", .Choices = "deny|allow"},
        // How mail reaches the relay: off (plain, HELO), starttls (when the relay offers it),
        // required (STARTTLS or no mail), implicit (TLS from the first byte, port 465).
        {.Name = "tls", .Kind = TConfKind::Choice, .Default = "off", .Choices = "off|starttls|required|implicit"},
        // The authorities that may sign the relay's certificate; empty: the system's store.
        {.Name = "tls_ca_file", .Kind = TConfKind::Text, .Default = ""},
        // Switched off, any certificate is taken: logged on every send.
        {.Name = "tls_verify", .Kind = TConfKind::Flag, .Default = "yes"},
        // The login at the configured relay (never at one a form chose).
        {.Name = "smtp_user", .Kind = TConfKind::Text, .Default = ""},
        {.Name = "smtp_password", .Kind = TConfKind::Text, .Default = "", .Secret = true},
        // A login over a connection without TLS shows the password to anyone on the way.
        {.Name = "smtp_login_without_tls", .Kind = TConfKind::Flag, .Default = "no"},
        // Only POST requests make mail; others get 405 (a crawler's GET would mail an empty form).
        {.Name = "post_only", .Kind = TConfKind::Flag, .Default = "no"},
        // The form field whose address the mail's Reply-To names.
        {.Name = "replyto_field", .Kind = TConfKind::Text, .Default = ""},
        // A hidden field people leave empty and robots fill: such a post is thanked, not mailed.
        {.Name = "honeypot_field", .Kind = TConfKind::Text, .Default = ""},
        // The character set the mail declares; auto: UTF-8 when the form's text is UTF-8.
        {.Name = "mail_charset", .Kind = TConfKind::Choice, .Default = "iso-8859-1", .Choices = "iso-8859-1|utf-8|auto"},
        // The origins (scheme://host[:port]) whose pages may post with a script; blank or comma separated.
        {.Name = "cors_origins", .Kind = TConfKind::Text, .Default = ""},
        // The hosts (blank or comma separated) whose http and https addresses a form's htmlurl may
        // name; empty: any host. Relative addresses always redirect.
        {.Name = "redirect_hosts", .Kind = TConfKind::Text, .Default = ""},
        // N/SECONDS: at most N posts per client address in that window; empty: no limit.
        {.Name = "rate_limit", .Kind = TConfKind::Text, .Default = ""},
        // IPv6 clients count by network: a visitor holds a whole /64 and could rotate through it.
        {.Name = "rate_limit_ipv6_prefix", .Kind = TConfKind::Number, .Default = "64", .Min = 1, .Max = 128},
        // Where rate-limit windows and used single-use tokens are kept: file (beside the program,
        // one machine) or redis://[:PASSWORD@]HOST:PORT[/DB] or redis+unix:///PATH[?db=N], which
        // every node of a site behind a balancer shares.
        {.Name = "store", .Kind = TConfKind::Text, .Default = "file", .Secret = true},
        // The Redis keys' namespace; empty: "velmora:" and the program's folder.
        {.Name = "store_prefix", .Kind = TConfKind::Text, .Default = ""},
        // For connecting and for each command together: a slow store never holds a post longer.
        {.Name = "store_timeout_ms", .Kind = TConfKind::Number, .Default = "200", .Min = 1, .Max = 60000},
        // A store that cannot be asked: unset, limits let posts through and tokens are refused;
        // yes, both let posts through; no, both refuse.
        {.Name = "store_fail_open", .Kind = TConfKind::Flag, .Default = "no"},
        // Uploaded files go with the mail as attachments; max_upload_bytes then bounds a multipart post.
        {.Name = "attach_uploads", .Kind = TConfKind::Flag, .Default = "no"},
        {.Name = "max_upload_bytes", .Kind = TConfKind::Number, .Default = "10485760", .Min = 1, .Max = 1073741824},
        // Files one multipart post may carry; each is a file on disk and an attachment, and a post of
        // thousands would hold a process for long. More are answered 413.
        {.Name = "max_upload_files", .Kind = TConfKind::Number, .Default = "20", .Min = 1, .Max = 100000},
        // Mail the relay cannot take now (no connection, no answer in time, a 4xx reply) is kept
        // in the outbox folder and sent by later requests or `velmora-ini outbox flush`.
        {.Name = "outbox", .Kind = TConfKind::Flag, .Default = "no"},
        {.Name = "outbox_folder", .Kind = TConfKind::Text, .Default = "Outbox"},
        // A kept message not delivered after this many days is moved to its undeliverable folder.
        {.Name = "outbox_give_up_days", .Kind = TConfKind::Number, .Default = "5", .Min = 1, .Max = 365},
        // How long a post may spend beginning deliveries of kept mail before its own; 0 leaves
        // them to the flush command (cron).
        {.Name = "outbox_request_ms", .Kind = TConfKind::Number, .Default = "400", .Min = 0, .Max = 60000},
        // While the relay is down every post adds a file: a visitor posting in a loop must not
        // fill the disk. A full outbox gives the error page.
        {.Name = "outbox_max_mails", .Kind = TConfKind::Number, .Default = "1000", .Min = 1, .Max = 1000000},
        {.Name = "outbox_max_megabytes", .Kind = TConfKind::Number, .Default = "100", .Min = 1, .Max = 1000000},
        // now: a post waits for the relay. background: the post's mail goes to the outbox and the
        // visitor is answered at once; a resident engine's sender thread delivers it over one kept
        // connection, a CGI start as it delivers kept mail.
        {.Name = "delivery", .Kind = TConfKind::Choice, .Default = "now", .Choices = "now|background"},
        // Content rules: fields that must be filled (400 naming them), fields that must hold one
        // plain address (the test Reply-To uses), the most links a post may carry, and a file of
        // words and phrases (one a line) no post may contain. Unset: no rule.
        {.Name = "required_fields", .Kind = TConfKind::Text, .Default = ""},
        {.Name = "email_fields", .Kind = TConfKind::Text, .Default = ""},
        {.Name = "max_links", .Kind = TConfKind::Number, .Default = "0", .Min = 0, .Max = 1000000},
        {.Name = "blocked_words_file", .Kind = TConfKind::Text, .Default = ""},
        // A hosted CAPTCHA whose token every post must carry, verified with the service over HTTPS.
        {.Name = "captcha_provider", .Kind = TConfKind::Choice, .Default = "off", .Choices = "off|turnstile|hcaptcha|recaptcha"},
        {.Name = "captcha_secret", .Kind = TConfKind::Text, .Default = "", .Secret = true},
        // Empty: the service's published address. The authorities for its certificate; empty: the system's.
        {.Name = "captcha_verify_url", .Kind = TConfKind::Text, .Default = ""},
        {.Name = "captcha_ca_file", .Kind = TConfKind::Text, .Default = ""},
        // yes: a post is let through (and logged) when the service cannot be asked; no: refused.
        {.Name = "captcha_fail_open", .Kind = TConfKind::Flag, .Default = "no"},
        // How a post refused by a spam rule is answered: the refusal (403 or 400), or the
        // thank-you answer, so that a robot cannot tell it was caught.
        {.Name = "spam_answer", .Kind = TConfKind::Choice, .Default = "error", .Choices = "error|thanks"},
        // Requests a FastCGI server runs at the same time (its pool of threads); --threads wins.
        {.Name = "fastcgi_threads", .Kind = TConfKind::Number, .Default = "4", .Min = 1, .Max = 256},
        // Connections a FastCGI server keeps open (idle ones cost a descriptor and no thread);
        // past it the longest idle one is closed.
        {.Name = "fastcgi_max_connections", .Kind = TConfKind::Number, .Default = "1024", .Min = 1, .Max = 100000},
        // Seconds for a request's head and body to arrive, and for the web server to read an answer.
        {.Name = "fastcgi_request_seconds", .Kind = TConfKind::Number, .Default = "30", .Min = 1, .Max = 3600},
        // Seconds a kept connection may wait for its next request.
        {.Name = "fastcgi_idle_seconds", .Kind = TConfKind::Number, .Default = "60", .Min = 1, .Max = 3600},
        // Megabytes of request bodies a FastCGI server holds at once, all connections together;
        // past it a post is answered 503, so slow bodies cannot take the machine's memory.
        {.Name = "fastcgi_body_memory", .Kind = TConfKind::Number, .Default = "256", .Min = 1, .Max = 65536},
        // required: a post must carry a solved proof-of-work challenge (the ALTCHA widget's field
        // "altcha"), issued at "?altcha" and signed with altcha_hmac_key; each is accepted once.
        {.Name = "altcha", .Kind = TConfKind::Choice, .Default = "off", .Choices = "off|required"},
        {.Name = "altcha_hmac_key", .Kind = TConfKind::Text, .Default = "", .Secret = true},
        // PBKDF2 rounds per attempt and the hex digits of zeros the key must start with (16^n
        // attempts on average): 1000 and 3 took the widget 0.9 s on average in Chromium on two cores.
        {.Name = "altcha_cost", .Kind = TConfKind::Number, .Default = "1000", .Min = 1, .Max = 1000000},
        {.Name = "altcha_key_prefix_length", .Kind = TConfKind::Number, .Default = "3", .Min = 1, .Max = 8},
        {.Name = "altcha_expires_seconds", .Kind = TConfKind::Number, .Default = "600", .Min = 10, .Max = 86400},
        // With altcha: a post sooner than this after its challenge was issued is refused (robots post at once).
        {.Name = "min_fill_seconds", .Kind = TConfKind::Number, .Default = "0", .Min = 0, .Max = 3600},
        // Where the log's lines go: the Log folder's file, the system log (facility mail), or both.
        {.Name = "log", .Kind = TConfKind::Choice, .Default = "file", .Choices = "file|syslog|both"},
        // The system log's Unix socket (a chroot or a container may have it elsewhere).
        {.Name = "syslog_socket", .Kind = TConfKind::Text, .Default = "/dev/log"},
        // Every post kept in an archive: off, sqlite (a file beside the program) or a
        // postgresql://USER:PASSWORD@HOST:PORT/DB address that several machines share.
        {.Name = "archive", .Kind = TConfKind::Text, .Default = "off", .Secret = true},
        // sqlite: the database file; empty: Archive/submissions.db beside the program.
        {.Name = "archive_file", .Kind = TConfKind::Text, .Default = ""},
        // Days a submission is kept (spam at most 30); drop: deleted once its mail is delivered.
        {.Name = "archive_days", .Kind = TConfKind::Number, .Default = "90", .Min = 1, .Max = 36500},
        {.Name = "archive_delivered", .Kind = TConfKind::Choice, .Default = "keep", .Choices = "keep|drop"},
        // Uploaded files' bytes kept with the submission; no: their names, sizes and types only.
        {.Name = "archive_uploads", .Kind = TConfKind::Flag, .Default = "no"},
        // Posts refused by the content rules or the honeypot kept, marked as spam with the reason.
        {.Name = "archive_spam", .Kind = TConfKind::Flag, .Default = "yes"},
        // The most a post waits for the archive; then it is mailed and answered without it.
        {.Name = "archive_timeout_ms", .Kind = TConfKind::Number, .Default = "2000", .Min = 1, .Max = 60000},
    };
    return keys;
}

}  // namespace velmora

// Reads the archive keys. A relative archive_file lies beside the program, as the outbox folder
// does; the site name follows the store prefix rule so that sites sharing a database stay apart.
#include "ArchiveSettings.h"

#include "SysUtils.h"

namespace velmora {

namespace {

bool IsPostgresAddress(const std::string& value) {
    return value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0;
}

// The "user:password" part of "scheme://user:password@host...", or npos when there is none.
size_t PasswordStart(const std::string& value, size_t& end) {
    size_t scheme = value.find("://");
    if (scheme == std::string::npos) return std::string::npos;
    size_t at = value.find('@', scheme + 3);
    size_t slash = value.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return std::string::npos;
    size_t colon = value.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return std::string::npos;
    end = at;
    return colon + 1;
}

}  // namespace

TArchiveSettings ArchiveSettings(const TSiteConfig& site, const std::string& programDir) {
    TArchiveSettings s;
    const std::string& value = site.Text("archive");
    if (LowerCase(value) == "sqlite") s.Kind = TArchiveKind::Sqlite;
    else if (IsPostgresAddress(value)) s.Kind = TArchiveKind::Postgresql;
    s.Address = value;
    s.File = site.Text("archive_file");
    if (s.File.empty()) s.File = "Archive/submissions.db";
    if (s.File[0] != '/') s.File = programDir + s.File;
    const std::string& prefix = site.Text("store_prefix");
    s.Site = prefix.empty() ? "velmora:" + programDir : prefix;
    s.Days = site.Number("archive_days");
    s.DropDelivered = site.Text("archive_delivered") == "drop";
    s.Uploads = site.Flag("archive_uploads");
    s.Spam = site.Flag("archive_spam");
    s.TimeoutMs = site.Number("archive_timeout_ms");
    s.MaxUploadBytes = site.Number("max_upload_bytes");
    return s;
}

std::string ArchiveAddressForLog(const std::string& value) {
    size_t end = 0;
    size_t start = PasswordStart(value, end);
    if (start == std::string::npos) return value;
    return value.substr(0, start) + "***" + value.substr(end);
}

}  // namespace velmora

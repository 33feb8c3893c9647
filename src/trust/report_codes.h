// Why a reply's release statement was refused, as the statistics report
// counts it. The vendor's dashboards rely on each value.
#pragma once

namespace zemora {

namespace trust_report {
constexpr int kAccepted = 0;
constexpr int kNotVerified = 3040;   // signature, key, epoch or malformed body
constexpr int kExpired = 3041;
constexpr int kReplayed = 3042;      // serial below the last one accepted
constexpr int kOtherChannel = 3043;
constexpr int kRollback = 3044;      // below the installed version or min_version
constexpr int kReplyDiffers = 3045;  // the reply's md5 or version_code
constexpr int kUnsigned = 3046;      // unsigned where a signed reply is required
}  // namespace trust_report

}  // namespace zemora

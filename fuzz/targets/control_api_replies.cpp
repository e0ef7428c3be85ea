// The Control API client's reading of every call's answer, from any status and body: a record,
// a ControlApiException kind with a message ready to show, or (for a 2xx body only) the reader's
// JsonFormatException. A refusal carries the status; success comes only with a 2xx status (and
// finance's 404, which means no data); what a success answers is complete and survives the JSON
// round trip.
#include "services/api/control_api_replies.h"
#include "fuzz_support.h"
#include "services/api/control_api_exceptions.h"

using namespace ovrin;

namespace {

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

void readAnswer(int call, int status, const QByteArray& body) {
    switch (call) {
        case 0: {
            const ActivationResult result = readActivationReply(status, body);
            FUZZ_CHECK(result.credential.isComplete() && !result.profile.id.isEmpty(), QString());
            fuzz::checkRoundTrip(result.profile);
            for (const auto& access : result.accesses) fuzz::checkRoundTrip(access);
            break;
        }
        case 1:
            fuzz::checkRoundTrip(readProfileReply(status, body));
            break;
        case 2:
            for (const auto& access : readAccessesReply(status, body)) fuzz::checkRoundTrip(access);
            break;
        case 3:
            if (const auto finance = readFinanceReply(status, body)) {
                fuzz::checkRoundTrip(*finance);
            } else {
                FUZZ_CHECK(status == 404, QString::number(status));
                return;
            }
            break;
        case 4: {
            const VlessClientConfig config = readVlessConfigReply(status, body);
            FUZZ_CHECK(config.hasCompleteMaterial(), fuzz::show(config.toJson()));
            fuzz::checkRoundTrip(config);
            break;
        }
        default: {
            const HysteriaClientConfig config = readHysteriaConfigReply(status, body);
            FUZZ_CHECK(config.isComplete(), fuzz::show(config.toJson()));
            fuzz::checkRoundTrip(config);
            break;
        }
    }
    FUZZ_CHECK(isSuccess(status), QStringLiteral("success with status %1").arg(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int call = input.ConsumeIntegralInRange<int>(0, 5);
    const int status =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<int>(100, 599) : input.ConsumeIntegral<int>();
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const QByteArray body(raw.data(), qsizetype(raw.size()));
    const QString detail =
        QStringLiteral("call %1 status %2 body ").arg(call).arg(status) + QString::fromUtf8(body.left(200));
    try {
        readAnswer(call, status, body);
    } catch (const SessionInvalidException& e) {
        FUZZ_CHECK(status == 401 && call != 0 && e.statusCode() == 401, detail);
    } catch (const ActivationRejectedException& e) {
        FUZZ_CHECK(call == 0 && (status == 400 || status == 410), detail);
    } catch (const ControlApiException& e) {
        FUZZ_CHECK(!e.message().trimmed().isEmpty(), detail);
        if (!isSuccess(status)) {
            FUZZ_CHECK(e.statusCode() == status, detail);
            FUZZ_CHECK(!e.serverMessage() || e.serverMessage()->trimmed().isEmpty() ||
                           e.message() == *e.serverMessage(),
                       detail);
        } else {
            FUZZ_CHECK(!e.statusCode(), detail);
        }
    } catch (const JsonFormatException&) {
        FUZZ_CHECK(isSuccess(status), detail);
    }
    return 0;
}

#pragma once
// The finance strip's three figures, decimal texts in roubles. Never stored.
#include <QString>
#include <optional>

#include "support/json_fields.h"

namespace ovrin {

struct ClientFinance {
    QString targetAmount = QStringLiteral("0.00");
    QString totalContributed = QStringLiteral("0.00");
    QString myContribution = QStringLiteral("0.00");

    // Always a record for a JSON object (absent only for another value); a wrong-typed figure or
    // "currency" (string or null, not kept) throws JsonFormatException.
    static std::optional<ClientFinance> fromJson(const OrderedJson& value);
    // "target_amount", "total_contributed", "my_contribution".
    OrderedJson toJson() const;

    bool operator==(const ClientFinance&) const = default;
};

}  // namespace ovrin

/*
 * Reads and writes the three finance figures as decimal texts, each defaulting to "0.00" when
 * missing.
 */
#include "models/client_finance.h"

namespace ovrin {

std::optional<ClientFinance> ClientFinance::fromJson(const OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    const QString zero = QStringLiteral("0.00");
    // Figures stay text, so "1500.50" is kept exactly as sent, with no floating-point rounding.
    ClientFinance finance{json::optionalString(value, "target_amount", zero),
                          json::optionalString(value, "total_contributed", zero),
                          json::optionalString(value, "my_contribution", zero)};
    json::nullableString(value, "currency");  // checked for its type only
    return finance;
}

OrderedJson ClientFinance::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["target_amount"] = json::string(targetAmount);
    out["total_contributed"] = json::string(totalContributed);
    out["my_contribution"] = json::string(myContribution);
    return out;
}

}  // namespace ovrin

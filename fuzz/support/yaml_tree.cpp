/*
 * Copies the single document in a YAML text into a YamlNode tree of its own QStrings, so libyaml's
 * document can be freed before returning. parseYaml loads the first document, converts it with
 * convert, then loads once more to require that the stream ends there. YamlNode::at then looks up
 * mapping entries by key.
 */
#include "yaml_tree.h"

#include <yaml.h>

namespace ovrin::fuzz {
namespace {

YamlNode convert(yaml_document_t* document, yaml_node_t* node, int depth) {
    YamlNode out;
    // Past 64 levels, or for a missing node, an empty scalar stands in, so deep nesting cannot
    // exhaust the stack; other node types also come out as empty scalars.
    if (!node || depth > 64) return out;
    switch (node->type) {
        case YAML_SCALAR_NODE:
            out.kind = YamlNode::Kind::scalar;
            out.value = QString::fromUtf8(reinterpret_cast<const char*>(node->data.scalar.value),
                                          qsizetype(node->data.scalar.length));
            out.plain = node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            break;
        case YAML_SEQUENCE_NODE:
            out.kind = YamlNode::Kind::sequence;
            for (yaml_node_item_t* item = node->data.sequence.items.start;
                 item < node->data.sequence.items.top; ++item)
                out.items.push_back(convert(document, yaml_document_get_node(document, *item), depth + 1));
            break;
        case YAML_MAPPING_NODE:
            out.kind = YamlNode::Kind::mapping;
            for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
                 ++pair) {
                // Keys keep only their scalar text, so a sequence or mapping used as a key becomes
                // an empty string, while keys[i] still pairs with items[i].
                out.keys.push_back(
                    convert(document, yaml_document_get_node(document, pair->key), depth + 1).value);
                out.items.push_back(
                    convert(document, yaml_document_get_node(document, pair->value), depth + 1));
            }
            break;
        default:
            break;
    }
    return out;
}

}  // namespace

const YamlNode* YamlNode::at(const QString& key) const {
    const YamlNode* found = nullptr;
    if (kind != Kind::mapping) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != key) continue;
        // A second match makes the lookup fail, so a repeated key cannot hide behind its first
        // value.
        if (found) return nullptr;
        found = &items[i];
    }
    return found;
}

std::optional<YamlNode> parseYaml(const QByteArray& text, QString* error) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::nullopt;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    std::optional<YamlNode> result;
    yaml_document_t document;
    if (yaml_parser_load(&parser, &document)) {
        yaml_node_t* root = yaml_document_get_root_node(&document);
        if (root) {
            result = convert(&document, root, 0);
            yaml_document_t next;
            // At the end of the stream libyaml loads a document with no root. A failed load means
            // the text after the first document does not parse.
            if (!yaml_parser_load(&parser, &next)) {
                result.reset();
            } else {
                if (yaml_document_get_root_node(&next)) result.reset();  // a second document
                yaml_document_delete(&next);
            }
        }
        yaml_document_delete(&document);
    }
    // Empty input reaches here with no parser problem and reports "no single document".
    if (!result && error)
        *error = parser.problem ? QString::fromUtf8(parser.problem) + QStringLiteral(" at offset ") +
                                      QString::number(parser.problem_offset)
                                : QStringLiteral("no single document");
    yaml_parser_delete(&parser);
    return result;
}

}  // namespace ovrin::fuzz

// datanode_xml.cpp - the XML form of a data-node tree: writing it to a
// stream and building a tree from XML through the qy parser.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/datanode/datanode.h"
#include "qbr-core/ibe/stream/streamobj.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "quiblumo/zk_status.h"

extern "C" ZK_EXPORT const char kDataNodeXMLFormatXMLDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

namespace {

constexpr const char kSource[] = "qbr-core/ibe/datanode/datanode_xml";

using qbr::ErrorSite;

// Collects output and hands it to the stream in blocks.
class Sink {
public:
    explicit Sink(ZkStreamObject *stream) : stream_(stream) {}

    int put(const char *bytes, std::size_t count) {
        if (count > sizeof(block_) - used_) {
            if (int status = flush(); status != 0)
                return status;
            if (count > sizeof(block_))
                return stream_->write(stream_, bytes, count);
        }
        std::memcpy(block_ + used_, bytes, count);
        used_ += count;
        return 0;
    }
    int put(const char *text) { return put(text, std::strlen(text)); }
    int fill(char byte, std::uint64_t count) {
        while (count > 0) {
            if (used_ == sizeof(block_))
                if (int status = flush(); status != 0)
                    return status;
            const std::size_t n = count < sizeof(block_) - used_ ? static_cast<std::size_t>(count) : sizeof(block_) - used_;
            std::memset(block_ + used_, byte, n);
            used_ += n;
            count -= n;
        }
        return 0;
    }
    int flush() {
        if (used_ == 0)
            return 0;
        const int status = stream_->write(stream_, block_, used_);
        used_ = 0;
        return status;
    }

private:
    ZkStreamObject *stream_;
    char block_[4096];
    std::size_t used_ = 0;
};

struct Layout {
    ZkU32 flags;
    char indentByte;         // '\t' or ' '
    std::uint64_t indentUnit; // bytes per level
    const char *lineEnd;
};

int indent(Sink &sink, const Layout &layout, std::uint64_t level) {
    return level == 0 || layout.indentUnit == 0 ? 0 : sink.fill(layout.indentByte, level * layout.indentUnit);
}

int lineEnd(Sink &sink, const Layout &layout) {
    return (layout.flags & ZK_DATA_NODE_XML_LINE_ENDS) != 0 ? sink.put(layout.lineEnd) : 0;
}

const char *nameOf(const ZkDataNodeObject *node) { return node->name != nullptr ? node->name : ""; }

bool hasChildren(const ZkDataNodeObject *node) {
    return node->type == ZK_DATA_NODE_CHILDREN && node->first != nullptr;
}

int writeTree(const ErrorSite &err, ZkDataNodeObject *root, ZkU32 flags, ZkStreamObject *stream) {
    const ZkU32 nest = (flags & ZK_DATA_NODE_XML_NEST) != 0 ? 1 : 0;
    const ZkU32 level0 = flags & ZK_DATA_NODE_XML_LEVEL_MASK;
    if ((flags & ZK_DATA_NODE_XML_LINE_ENDS) != 0 && (flags & ZK_DATA_NODE_XML_CRLF) == 0)
        return err.raise(ZK_ERROR_DATA_NODE_INVALID_FORMAT_FLAGS, __LINE__);
    const bool indents = level0 > 0 || (nest != 0 && hasChildren(root));
    if (indents && (flags & (ZK_DATA_NODE_XML_INDENT_TABS | ZK_DATA_NODE_XML_INDENT_SPACES)) == 0)
        return err.raise(ZK_ERROR_DATA_NODE_INVALID_FORMAT_FLAGS, __LINE__);
    Layout layout{flags, ' ', 0, ""};
    if ((flags & ZK_DATA_NODE_XML_INDENT_TABS) != 0) {
        layout.indentByte = '\t';
        layout.indentUnit = 1;
    } else if ((flags & ZK_DATA_NODE_XML_INDENT_SPACES) != 0) {
        layout.indentUnit = (flags & ZK_DATA_NODE_XML_SPACES_MASK) >> 4;
    }
    switch (flags & ZK_DATA_NODE_XML_CRLF) {
    case ZK_DATA_NODE_XML_CR: layout.lineEnd = "\r"; break;
    case ZK_DATA_NODE_XML_LF: layout.lineEnd = "\n"; break;
    default: layout.lineEnd = "\r\n"; break;
    }

    Sink sink(stream);
    int status = 0;
    auto ok = [&](int s) {
        status = s;
        return s == 0;
    };
    // The declaration opens the document: XML allows nothing before it, so
    // it is never indented.
    if ((flags & ZK_DATA_NODE_XML_DECLARATION) != 0) {
        if (!ok(sink.put(kDataNodeXMLFormatXMLDeclaration)) ||
            !ok(lineEnd(sink, layout)))
            return err.pass(status, __LINE__);
    }
    ZkDataNodeObject *node = root;
    std::uint64_t level = level0;
    for (;;) {
        const char *name = nameOf(node);
        const std::size_t nameLength = std::strlen(name);
        if (nameLength > qbr::datanode::kMaxXmlName) {
            sink.flush();
            return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
        }
        if (!ok(indent(sink, layout, level)))
            return err.pass(status, __LINE__);
        if (hasChildren(node)) {
            if (!ok(sink.put("<", 1)) || !ok(sink.put(name, nameLength)) || !ok(sink.put(">", 1)) ||
                !ok(lineEnd(sink, layout)))
                return err.pass(status, __LINE__);
            node = node->first;
            level += nest;
            continue;
        }
        const char *text = node->type == ZK_DATA_NODE_CHILDREN || node->text == nullptr ? "" : node->text;
        if (text[0] == '\0') {
            if (!ok(sink.put("<", 1)) || !ok(sink.put(name, nameLength)) || !ok(sink.put("/>", 2)))
                return err.pass(status, __LINE__);
        } else if (!ok(sink.put("<", 1)) || !ok(sink.put(name, nameLength)) || !ok(sink.put(">", 1)) ||
                   !ok(qbr::datanode::writeHtmlText(text, std::strlen(text),
                                                    [&](const char *b, std::size_t n) { return sink.put(b, n); })) ||
                   !ok(sink.put("</", 2)) || !ok(sink.put(name, nameLength)) || !ok(sink.put(">", 1))) {
            return err.pass(status, __LINE__);
        }
        if (!ok(lineEnd(sink, layout)))
            return err.pass(status, __LINE__);
        // The next node: a sibling, else the end tags of the parents left.
        for (;;) {
            if (node == root)
                return err.pass(sink.flush(), __LINE__);
            if (node->next != nullptr) {
                node = node->next;
                break;
            }
            node = node->parent;
            level -= nest;
            const char *parentName = nameOf(node);
            if (!ok(indent(sink, layout, level)) || !ok(sink.put("</", 2)) || !ok(sink.put(parentName)) ||
                !ok(sink.put(">", 1)) || !ok(lineEnd(sink, layout)))
                return err.pass(status, __LINE__);
        }
    }
}

// Where the document starts: after a leading XML declaration ("<?xml", white
// space, ... "?>"), which the parser does not read.  SIZE_MAX when it is not
// closed.  "<?xml" followed by anything else is a start tag: element names
// hold no white space, so a document element named "?xml..." is written in a
// form that is never taken for a declaration when it is read again.
std::size_t afterDeclaration(const char *text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && CorxDataNodeIsSpace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    if (length - i < 6 || std::memcmp(text + i, "<?xml", 5) != 0 ||
        CorxDataNodeIsSpace(static_cast<unsigned char>(text[i + 5])) == 0)
        return 0;
    for (std::size_t j = i + 5; j + 1 < length; ++j)
        if (text[j] == '?' && text[j + 1] == '>')
            return j + 2;
    return SIZE_MAX;
}

// Builds the data nodes of a parsed element tree (at most kQyXmlMaxDepth
// deep: the parser's limit bounds the walk's own stack).
int buildTree(ZkLibCtx *ctx, const qyXmlNode *element, ZkDataNodeObject **tree) {
    struct Frame {
        const qyXmlNode *element;
        ZkDataNodeObject *node;
        std::int32_t next;  // index of the next child to visit
        bool sawElement;
    };
    Frame frames[kQyXmlMaxDepth + 1];
    std::size_t depth = 0;
    ZkDataNodeObject *root = nullptr;
    const char *name = element->name != nullptr ? element->name : "";
    if (int status = qbr::datanode::create(ctx, name, std::strlen(name), &root); status != 0)
        return status;
    frames[depth++] = Frame{element, root, 0, false};
    while (depth > 0) {
        Frame &top = frames[depth - 1];
        if (top.next == top.element->childCount) {
            --depth;
            continue;
        }
        const qyXmlNode *child = top.element->children[top.next++];
        if (child->kind == kQyXmlText) {
            if (!top.sawElement && child->text != nullptr && child->text[0] != '\0')
                if (int status = qbr::datanode::setString(top.node, child->text); status != 0) {
                    qbr::datanode::destroyTree(root);
                    return status;
                }
            continue;
        }
        top.sawElement = true;
        if (depth > kQyXmlMaxDepth) {
            qbr::datanode::destroyTree(root);
            return ZK_ERROR_DATA_NODE_XML_PARSE;
        }
        const char *childName = child->name != nullptr ? child->name : "";
        ZkDataNodeObject *node = nullptr;
        if (int status = qbr::datanode::create(ctx, childName, std::strlen(childName), &node); status != 0) {
            qbr::datanode::destroyTree(root);
            return status;
        }
        qbr::datanode::append(top.node, node);
        frames[depth++] = Frame{child, node, 0, false};
    }
    *tree = root;
    return 0;
}

int readTree(const ErrorSite &err, ZkLibCtx *ctx, const char *text, std::size_t length, ZkDataNodeObject **tree) {
    // XML has no NUL character, and the parser hands names and texts on as
    // NUL-terminated strings: a NUL would cut a name or a text short (an
    // element "<\0x>" would become one with the empty name, whose written
    // form "</>" does not read again).
    if (length > 0 && std::memchr(text, '\0', length) != nullptr)
        return err.raise(ZK_ERROR_DATA_NODE_XML_PARSE, __LINE__);
    const std::size_t start = afterDeclaration(text, length);
    if (start == SIZE_MAX)
        return err.raise(ZK_ERROR_DATA_NODE_XML_PARSE, __LINE__);
    qyInputStream *input = nullptr;
    int status = qyInputStreamCreate(QYInputStreamImplString, text + start, length - start, 0, &input, ctx);
    if (status != 0)
        return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_DATA_NODE_XML_PARSE, __LINE__);
    qyXmlParser *parser = nullptr;
    status = qyXmlParserCreate(&parser, ctx);
    if (status == 0) {
        status = qyXmlParserParse(parser, input, ctx);
        if (status == 0 && parser->document == nullptr)
            status = ZK_ERROR_DATA_NODE_XML_PARSE;
        if (status == 0)
            status = buildTree(ctx, parser->document, tree);
    }
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&input, ctx);
    if (status == 0)
        return 0;
    return err.raise(status == ZK_ERROR_MEMORY ? ZK_ERROR_MEMORY : ZK_ERROR_DATA_NODE_XML_PARSE, __LINE__);
}

} // namespace

extern "C" ZK_EXPORT int ZkDataNodeWriteXML(ZkDataNodeObject *root, ZkU32 flags, ZkStreamObject *stream) {
    return qbr::Entry(kSource, "ZkDataNodeWriteXML")
        .recordInto(root != nullptr ? root->ctx : nullptr)
        .notNull(root)
        .object(stream, qbr::ObjectKind::Stream, ZK_ERROR_INVALID_STREAM)
        .run([&](ErrorSite &err) { return writeTree(err, root, flags, stream); });
}

extern "C" ZK_EXPORT int ZkCreateDataNodeObjectFromXMLBuffer(ZkLibCtx *ctx, const void *buffer, ZkU32 length,
                                                            ZkDataNodeObject **tree) {
    return qbr::Entry(kSource, "ZkCreateDataNodeObjectFromXMLBuffer")
        .recordInto(ctx)
        .notNull(tree)
        .clear(tree)
        .context(ctx)
        .check(buffer != nullptr || length == 0, ZK_ERROR_NULL_ARG)
        .run([&](ErrorSite &err) { return readTree(err, ctx, static_cast<const char *>(buffer), length, tree); });
}

extern "C" ZK_EXPORT int ZkCreateDataNodeObjectFromXMLString(ZkLibCtx *ctx, const char *text,
                                                            ZkDataNodeObject **tree) {
    return qbr::Entry(kSource, "ZkCreateDataNodeObjectFromXMLString")
        .recordInto(ctx)
        .notNull(tree)
        .clear(tree)
        .context(ctx)
        .notNull(text)
        .run([&](ErrorSite &err) { return readTree(err, ctx, text, std::strlen(text), tree); });
}

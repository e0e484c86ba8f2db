/*
 * Lists every tensor of a Whisper model file from its dimensions. The encoder's stem and blocks
 * come first, then the decoder's embeddings and blocks. Each block is put together from the three
 * helpers below, with every shape given fastest axis first. typeAllowed then says which stored
 * types each kind of tensor may have.
 */
#include "TensorInventory.h"

namespace vellumark::whisper {

int64_t TensorDescription::elementCount() const
{
    // The count is the product of the sizes: an empty shape gives 1, and {3, 4, 5} gives 60.
    int64_t count = 1;
    for (int32_t size : shape) {
        count *= size;
    }
    return count;
}

namespace {

void addAttention(std::vector<TensorDescription>& list, const std::string& prefix, int32_t d)
{
    // Seven entries for each attention: the key has a weight but no bias.
    list.push_back({prefix + "query.weight", {d, d}, TensorKind::Matrix});
    list.push_back({prefix + "query.bias", {d}, TensorKind::Vector});
    list.push_back({prefix + "key.weight", {d, d}, TensorKind::Matrix});
    list.push_back({prefix + "value.weight", {d, d}, TensorKind::Matrix});
    list.push_back({prefix + "value.bias", {d}, TensorKind::Vector});
    list.push_back({prefix + "out.weight", {d, d}, TensorKind::Matrix});
    list.push_back({prefix + "out.bias", {d}, TensorKind::Vector});
}

void addNorm(std::vector<TensorDescription>& list, const std::string& prefix, int32_t d)
{
    // The prefix comes without a trailing dot, as in encoder.blocks.0.attn_ln, so the names read
    // encoder.blocks.0.attn_ln.weight.
    list.push_back({prefix + ".weight", {d}, TensorKind::Vector});
    list.push_back({prefix + ".bias", {d}, TensorKind::Vector});
}

void addMlp(std::vector<TensorDescription>& list, const std::string& prefix, int32_t d)
{
    // Shapes are fastest axis first, so mlp.0 takes d inputs to 4d outputs and mlp.2 brings them
    // back to d.
    list.push_back({prefix + "mlp.0.weight", {d, 4 * d}, TensorKind::Matrix});
    list.push_back({prefix + "mlp.0.bias", {4 * d}, TensorKind::Vector});
    list.push_back({prefix + "mlp.2.weight", {4 * d, d}, TensorKind::Matrix});
    list.push_back({prefix + "mlp.2.bias", {d}, TensorKind::Vector});
}

}  // namespace

std::vector<TensorDescription> TensorInventory::describe(const ModelDimensions& dimensions)
{
    const int32_t d = dimensions.audioStateSize;
    std::vector<TensorDescription> list;
    list.push_back({"encoder.positional_embedding", {d, dimensions.audioContextLength}, TensorKind::Vector});
    list.push_back({"encoder.conv1.weight", {3, dimensions.melBandCount, d}, TensorKind::Convolution});
    list.push_back({"encoder.conv1.bias", {1, d}, TensorKind::Vector});
    list.push_back({"encoder.conv2.weight", {3, d, d}, TensorKind::Convolution});
    list.push_back({"encoder.conv2.bias", {1, d}, TensorKind::Vector});
    // Fifteen entries for each encoder block, so with 4 blocks the encoder lists 5 + 60 + 2 = 67
    // tensors.
    for (int32_t i = 0; i < dimensions.audioLayerCount; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i) + ".";
        addAttention(list, prefix + "attn.", d);
        addNorm(list, prefix + "attn_ln", d);
        addMlp(list, prefix, d);
        addNorm(list, prefix + "mlp_ln", d);
    }
    addNorm(list, "encoder.ln_post", d);

    const int32_t t = dimensions.textStateSize;
    list.push_back({"decoder.positional_embedding", {t, dimensions.textContextLength}, TensorKind::Vector});
    list.push_back({"decoder.token_embedding.weight", {t, dimensions.vocabularySize}, TensorKind::Matrix});
    // Twenty-four entries for each decoder block: self-attention and cross-attention, each
    // followed by its norm, then the MLP and its norm.
    for (int32_t i = 0; i < dimensions.textLayerCount; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
        addAttention(list, prefix + "attn.", t);
        addNorm(list, prefix + "attn_ln", t);
        addAttention(list, prefix + "cross_attn.", t);
        addNorm(list, prefix + "cross_attn_ln", t);
        addMlp(list, prefix, t);
        addNorm(list, prefix + "mlp_ln", t);
    }
    addNorm(list, "decoder.ln", t);
    return list;
}

bool TensorInventory::typeAllowed(TensorKind kind, TensorType type)
{
    switch (kind) {
    case TensorKind::Matrix: return true;
    case TensorKind::Convolution: return type == TensorType::F16 || type == TensorType::F32;
    case TensorKind::Vector: return type == TensorType::F32;
    }
    // Reached only for a kind value outside the enum.
    return false;
}

}  // namespace vellumark::whisper

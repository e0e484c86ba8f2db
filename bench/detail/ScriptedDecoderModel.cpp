#include "ScriptedDecoderModel.h"

#include "platform/whisper/Vocabulary.h"
#include "platform/whisper/WhisperTypes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace vellumark::whisper;

namespace {

// The cycle of the decoder's positions: a text token at every slot up to the
// last two, then <|30.00|> and the end of text. The first token of a window
// is always a timestamp (the decoding rules allow nothing else there), and
// <|0.00|> outweighs every other timestamp at every position.
constexpr int cycleLength = ScriptedDecoderModel::textTokensPerWindow + 3;
constexpr int closingTimestampSlot = cycleLength - 2;
constexpr int endOfTextSlot = cycleLength - 1;

// Logit of a scripted token at its position, and of <|0.00|> everywhere.
constexpr float scriptedLogit = 25.0f;
constexpr float firstTimestampLogit = 30.0f;
// Size of the positional rows against what the random layers add (about 2.5
// per component after all layers).
constexpr float positionalScale = 50.0f;

struct TensorRecord
{
    long dataOffset = 0;
    std::vector<int32_t> shape;
    int32_t type = 0;
};

bool readInt(std::FILE* file, int32_t& value)
{
    return std::fread(&value, 4, 1, file) == 1;
}

// Where the payload of each named tensor of a model file starts.
bool findTensors(std::FILE* file, TensorRecord& positional, TensorRecord& embedding, std::string* error)
{
    auto fail = [error](const char* text) {
        if (error)
            *error = text;
        return false;
    };
    int32_t value = 0;
    if (std::fseek(file, 4 + 11 * 4, SEEK_SET) != 0)
        return fail("short header");
    int32_t bands = 0;
    int32_t bins = 0;
    if (!readInt(file, bands) || !readInt(file, bins) || std::fseek(file, long(bands) * bins * 4, SEEK_CUR) != 0)
        return fail("short mel filters");
    int32_t tokenCount = 0;
    if (!readInt(file, tokenCount))
        return fail("short vocabulary");
    for (int32_t index = 0; index < tokenCount; ++index) {
        if (!readInt(file, value) || std::fseek(file, value, SEEK_CUR) != 0)
            return fail("short vocabulary");
    }
    bool foundPositional = false;
    bool foundEmbedding = false;
    int32_t dimensionCount = 0;
    while (readInt(file, dimensionCount)) {
        int32_t nameLength = 0;
        TensorRecord record;
        if (!readInt(file, nameLength) || !readInt(file, record.type))
            return fail("short tensor record");
        long elements = 1;
        for (int32_t index = 0; index < dimensionCount; ++index) {
            if (!readInt(file, value))
                return fail("short tensor record");
            record.shape.push_back(value);
            elements *= value;
        }
        std::string name(size_t(nameLength), '\0');
        if (std::fread(name.data(), 1, name.size(), file) != name.size())
            return fail("short tensor name");
        record.dataOffset = std::ftell(file);
        const auto type = TensorType(record.type);
        if (type != TensorType::F32 && type != TensorType::F16)
            return fail("only F32 and F16 tensors are written by the model writer's defaults");
        if (std::fseek(file, elements * (type == TensorType::F32 ? 4 : 2), SEEK_CUR) != 0)
            return fail("short tensor data");
        if (name == "decoder.positional_embedding") {
            positional = record;
            foundPositional = true;
        } else if (name == "decoder.token_embedding.weight") {
            embedding = record;
            foundEmbedding = true;
        }
    }
    if (!foundPositional || !foundEmbedding)
        return fail("decoder embeddings not found");
    return true;
}

std::vector<float> gaussianRow(int length, std::mt19937_64& random)
{
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> row(static_cast<size_t>(length));
    for (float& value : row)
        value = normal(random);
    return row;
}

bool writeRow(std::FILE* file, const TensorRecord& record, long rowIndex, const std::vector<float>& row)
{
    const bool half = TensorType(record.type) == TensorType::F16;
    const long rowBytes = long(row.size()) * (half ? 2 : 4);
    std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes));
    if (half)
        ModelFileWriter::quantizeRow(TensorType::F16, row.data(), int64_t(row.size()), bytes.data());
    else
        std::memcpy(bytes.data(), row.data(), size_t(rowBytes));
    return std::fseek(file, record.dataOffset + rowIndex * rowBytes, SEEK_SET) == 0
        && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace

bool ScriptedDecoderModel::write(const std::string& path, ModelShape shape, std::string* error)
{
    const ModelFileWriterParams params = ModelFileWriter::defaultParams(shape);
    if (!ModelFileWriter::write(path, params, error))
        return false;
    const ModelDimensions& dimensions = params.dimensions;
    const int width = dimensions.textStateSize;
    const int contextLength = dimensions.textContextLength;
    const bool multilingual = Vocabulary::isMultilingualSize(dimensions.vocabularySize);
    const Vocabulary vocabulary(dimensions.vocabularySize, ModelFileWriter::syntheticVocabulary(multilingual));
    const SpecialTokens& special = vocabulary.special();

    auto fail = [&](const std::string& text) {
        if (error)
            *error = text + " " + path;
        return false;
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r+b"), &std::fclose);
    if (!file)
        return fail("cannot reopen");
    TensorRecord positional;
    TensorRecord embedding;
    if (!findTensors(file.get(), positional, embedding, error))
        return false;

    // Where the first token of a window lands once the previous text fills
    // its half of the context: <|startofprev|>, the prompt, then
    // <|startoftranscript|> with language and task when the model has them.
    const int promptLength = contextLength / 2 - 1;
    const int firstSampledPosition = 1 + promptLength + (multilingual ? 3 : 1);
    auto slotOf = [&](int position) { return ((position - firstSampledPosition) % cycleLength + cycleLength) % cycleLength; };

    std::mt19937_64 random(20261213);
    const std::vector<float> common = gaussianRow(width, random);
    std::vector<std::vector<float>> directions;
    for (int slot = 0; slot < cycleLength; ++slot)
        directions.push_back(gaussianRow(width, random));

    // The hidden state at a position chooses the token of the next one.
    for (int position = 0; position < contextLength; ++position) {
        const std::vector<float>& direction = directions[size_t(slotOf(position + 1))];
        std::vector<float> row(static_cast<size_t>(width));
        for (int index = 0; index < width; ++index)
            row[size_t(index)] = positionalScale * (direction[size_t(index)] + common[size_t(index)]);
        if (!writeRow(file.get(), positional, position, row))
            return fail("write error on");
    }

    // The final layer norm turns a positional row into about
    // (direction + common) / sqrt(2); a token row of a * direction then
    // scores a * width / sqrt(2).
    const float perLogit = std::sqrt(2.0f) / float(width);
    auto scaled = [&](const std::vector<float>& direction, float logit) {
        std::vector<float> row(direction.size());
        for (size_t index = 0; index < row.size(); ++index)
            row[index] = perLogit * logit * direction[index];
        return row;
    };
    // Distinct ordinary words, spread over the merged tokens.
    std::set<int32_t> used;
    std::uniform_int_distribution<int32_t> ordinary(256, special.endOfText - 1);
    for (int slot = 0; slot < closingTimestampSlot; ++slot) {
        int32_t token = ordinary(random);
        while (!used.insert(token).second)
            token = ordinary(random);
        if (!writeRow(file.get(), embedding, token, scaled(directions[size_t(slot)], scriptedLogit)))
            return fail("write error on");
    }
    const bool written = writeRow(file.get(), embedding, special.timestampEnd,
                                  scaled(directions[size_t(closingTimestampSlot)], scriptedLogit))
        && writeRow(file.get(), embedding, special.endOfText, scaled(directions[size_t(endOfTextSlot)], scriptedLogit))
        && writeRow(file.get(), embedding, special.timestampBegin, scaled(common, firstTimestampLogit));
    return written || fail("write error on");
}

// The built LV2 bundle as most LV2 hosts start it: through lilv, with the features the host offers.
// Some offer none at all (ecasound), some not the block length (guitarix): the plug-in must start
// and play the same either way.

#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
    /** A lilv world that knows the bundle under test and nothing else. */
    struct World
    {
        World()
        {
            const auto bundleUri = std::string ("file://") + QUELMIRA_LV2_BUNDLE + "/";
            auto* uri = lilv_new_uri (world, bundleUri.c_str());
            lilv_world_load_bundle (world, uri);
            lilv_node_free (uri);

            auto* pluginUri = lilv_new_uri (world, QUELMIRA_LV2_URI);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
            lilv_node_free (pluginUri);
        }

        ~World() { lilv_world_free (world); }

        LilvWorld* const world = lilv_world_new();
        const LilvPlugin* plugin = nullptr;
    };

    /** The host's URID map: a number for every URI, the same one each time. */
    struct UridMap
    {
        static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& ids = static_cast<UridMap*> (handle)->ids;
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        }

        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map feature { this, map };
    };

    /** Everything a well-equipped host offers: the URID map, its block lengths, and the promise that
        no run is longer. */
    struct FullFeatures
    {
        explicit FullFeatures (int32_t blockLength) : length (blockLength)
        {
            const auto id = [this] (const char* uri) { return UridMap::map (&map, uri); };
            options[0] = { LV2_OPTIONS_INSTANCE, 0, id (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), id (LV2_ATOM__Int), &length };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, id (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), id (LV2_ATOM__Int), &length };
            options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        }

        const LV2_Feature* const* list() { return features.data(); }

        int32_t length;
        UridMap map;
        LV2_Options_Option options[3] {};
        LV2_Feature mapFeature { LV2_URID__map, &map.feature };
        LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
        LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        std::vector<const LV2_Feature*> features { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    };

    constexpr double sampleRate = 48000.0;

    /** An instance with its ports connected to buffers of ours, the controls at these values (by
        symbol; the rest at their defaults). */
    struct Instance
    {
        Instance (const World& w, const LV2_Feature* const* features, const std::map<std::string, float>& values)
        {
            instance = lilv_plugin_instantiate (w.plugin, sampleRate, features);

            if (instance == nullptr)
                return;

            const auto numPorts = lilv_plugin_get_num_ports (w.plugin);
            controls.resize (numPorts);
            std::vector<float> defaults (numPorts);
            lilv_plugin_get_port_ranges_float (w.plugin, nullptr, nullptr, defaults.data());
            auto* audioClass = lilv_new_uri (w.world, LILV_URI_AUDIO_PORT);
            auto* inputClass = lilv_new_uri (w.world, LILV_URI_INPUT_PORT);

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const auto* port = lilv_plugin_get_port_by_index (w.plugin, i);
                const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, port));

                if (lilv_port_is_a (w.plugin, port, audioClass))
                {
                    auto& list = lilv_port_is_a (w.plugin, port, inputClass) ? inputPorts : outputPorts;
                    list.push_back (i);
                    continue;
                }

                const auto value = values.find (symbol);
                controls[i] = value != values.end() ? value->second : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }

            lilv_node_free (audioClass);
            lilv_node_free (inputClass);
            lilv_instance_activate (instance);
        }

        ~Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        /** The input, in runs of runLength frames, as the output. */
        std::vector<std::vector<float>> play (const std::vector<std::vector<float>>& input, int runLength)
        {
            auto output = input;
            const auto length = (int) input[0].size();

            for (int start = 0; start < length; start += runLength)
            {
                const auto n = std::min (runLength, length - start);

                for (size_t ch = 0; ch < inputPorts.size(); ++ch)
                {
                    lilv_instance_connect_port (instance, inputPorts[ch], const_cast<float*> (input[ch].data() + start));
                    lilv_instance_connect_port (instance, outputPorts[ch], output[ch].data() + start);
                }

                lilv_instance_run (instance, (uint32_t) n);
            }

            return output;
        }

        LilvInstance* instance = nullptr;
        std::vector<float> controls;
        std::vector<uint32_t> inputPorts, outputPorts;
    };
}

TEST (LilvHost, StartsWithoutAnyFeatureAndPlaysAsWithThem)
{
    const World world;
    ASSERT_NE (world.plugin, nullptr) << QUELMIRA_LV2_URI << " in " << QUELMIRA_LV2_BUNDLE;

    // Every control away from its default; the pre-delay reaches across the runs of either host.
    const std::map<std::string, float> values { { "wet", 0.8f }, { "dry", 0.3f }, { "predelay", 37.5f },
                                                { "outgain", -3.0f }, { "hpfreq", 200.0f }, { "lpfreq", 5000.0f } };

    std::vector<std::vector<float>> noise (2, std::vector<float> (48000));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);

    for (auto& channel : noise)
        for (auto& s : channel)
            s = sample (rng);

    FullFeatures full (256);
    Instance equipped (world, full.list(), values);
    ASSERT_NE (equipped.instance, nullptr);
    const auto expected = equipped.play (noise, 256);

    // No feature list at all (a null pointer), and an empty one: the host says nothing of its runs,
    // which may then be of any length; these are longer than the plug-in's fallback block.
    const LV2_Feature* const none[] { nullptr };

    for (const auto* features : { static_cast<const LV2_Feature* const*> (nullptr), none })
    {
        SCOPED_TRACE (features == nullptr ? "null feature list" : "empty feature list");
        Instance bare (world, features, values);
        ASSERT_NE (bare.instance, nullptr);

        const auto played = bare.play (noise, 5000);
        auto peak = 0.0f;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            for (size_t i = 0; i < noise[ch].size(); ++i)
            {
                ASSERT_EQ (played[ch][i], expected[ch][i]) << "channel " << ch << ", frame " << i;
                peak = std::max (peak, std::abs (played[ch][i]));
            }
        }

        EXPECT_GT (peak, 0.1f) << "it plays";
    }
}

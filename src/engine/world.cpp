// Entity allocation and recursive despawn.
#include "engine/world.h"

#include <cstdio>
#include <cstdlib>
#include "morvel_base/log.h"

namespace engine {

// Reuses the most recently freed slot before growing the arrays. The slot's generation was already
// raised by `despawn`, so slot 3 freed at generation 0 comes back as {3, 1}.
Entity World::allocate() {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(generations_.size());
        generations_.push_back(0);
        live_.push_back(false);
    }
    live_[index] = true;
    ++count_;
    return Entity{index, generations_[index]};
}

void World::despawn(Entity e) {
    if (!alive(e)) return;
    // Children first; they are found by their Parent component (hierarchies here are
    // small: a model has a dozen pivots).
    if (auto* parents = find_storage<Parent>()) {
        // Collected before any recursion, because each child's despawn swap-removes its entry from
        // the very arrays this loop walks.
        std::vector<Entity> children;
        for (std::size_t i = 0; i < parents->entities.size(); ++i) {
            if (parents->values[i]->entity == e) children.push_back(parents->entities[i]);
        }
        for (Entity c : children) despawn(c);
    }
    // Storages without this entity ignore the call. An entry left behind would stay in the dense
    // list after the slot is reused.
    for (auto& [type, s] : storages_) s.erase(s.data.get(), e);
    live_[e.index] = false;
    // From here `alive` rejects every copy of the old id, even once the slot is live again.
    ++generations_[e.index];
    free_.push_back(e.index);
    --count_;
}

std::vector<Entity> World::entities() const {
    std::vector<Entity> out;
    out.reserve(count_);
    for (std::uint32_t i = 0; i < generations_.size(); ++i) {
        if (live_[i]) out.push_back(Entity{i, generations_[i]});
    }
    return out;
}

// Must not return: `resource` has no value to give after calling it.
void World::missing_resource(const char* type) {
    morvel::log::error("engine", std::string("missing resource ") + type);
    std::abort();
}

void World::dead_entity(const char* type) {
    morvel::log::error("engine", std::string("component ") + type + " inserted into a despawned entity");
    std::abort();
}

}  // namespace engine

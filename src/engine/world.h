// Entities, components of any type, resources and asset stores: the client's small ECS.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// An entity id: a slot index and the generation of that slot, so a despawned id never
// aliases a later entity.
struct Entity {
    std::uint32_t index = UINT32_MAX;
    std::uint32_t generation = 0;

    bool valid() const { return index != UINT32_MAX; }
    friend bool operator==(const Entity&, const Entity&) = default;
};

// The parent of an entity: its transform and visibility are relative to the parent's, and
// despawning the parent despawns it too.
struct Parent {
    Entity entity;
};

// A typed handle into an `Assets<T>` store; a default handle means "none".
template <class T>
struct Handle {
    std::uint32_t id = 0;

    bool valid() const { return id != 0; }
    explicit operator bool() const { return valid(); }
    friend bool operator==(const Handle&, const Handle&) = default;
};

// One store per asset type, kept as a resource of the world. Ids are never reused, so a
// renderer may cache its own copy by id; removing an asset frees that copy too.
template <class T>
class Assets {
public:
    Handle<T> add(T asset) {
        Handle<T> h{next_++};
        items_.emplace(h.id, std::move(asset));
        return h;
    }
    T* get(Handle<T> h) {
        auto it = items_.find(h.id);
        return it == items_.end() ? nullptr : &it->second;
    }
    const T* get(Handle<T> h) const {
        auto it = items_.find(h.id);
        return it == items_.end() ? nullptr : &it->second;
    }
    void remove(Handle<T> h) { items_.erase(h.id); }
    std::size_t size() const { return items_.size(); }

private:
    std::uint32_t next_ = 1;
    std::unordered_map<std::uint32_t, T> items_;
};

namespace detail {

// Sparse set of boxed components: the boxes keep references stable while other entities
// gain or lose the same component inside a query callback.
template <class T>
struct Storage {
    std::vector<std::uint32_t> sparse;  // entity index -> dense position + 1 (0 = absent)
    std::vector<Entity> entities;
    std::vector<std::unique_ptr<T>> values;

    T* get(Entity e) {
        if (e.index >= sparse.size() || sparse[e.index] == 0) return nullptr;
        std::uint32_t d = sparse[e.index] - 1;
        return entities[d] == e ? values[d].get() : nullptr;
    }
    T& put(Entity e, T value) {
        if (T* existing = get(e)) {
            *existing = std::move(value);
            return *existing;
        }
        if (e.index >= sparse.size()) sparse.resize(e.index + 1, 0);
        entities.push_back(e);
        values.push_back(std::make_unique<T>(std::move(value)));
        sparse[e.index] = static_cast<std::uint32_t>(entities.size());
        return *values.back();
    }
    void erase(Entity e) {
        if (!get(e)) return;
        std::uint32_t d = sparse[e.index] - 1;
        std::uint32_t last = static_cast<std::uint32_t>(entities.size() - 1);
        if (d != last) {
            entities[d] = entities[last];
            values[d] = std::move(values[last]);
            sparse[entities[d].index] = d + 1;
        }
        entities.pop_back();
        values.pop_back();
        sparse[e.index] = 0;
    }
};

struct AnyStorage {
    std::shared_ptr<void> data;
    void (*erase)(void*, Entity) = nullptr;
};

}  // namespace detail

// All entities, their components and the resources. Only the main thread touches it.
class World {
public:
    // A new entity with the given components.
    template <class... C>
    Entity spawn(C... components) {
        Entity e = allocate();
        (insert(e, std::move(components)), ...);
        return e;
    }

    // Removes an entity, its components and, recursively, its children. Dead ids are ignored.
    void despawn(Entity e);

    bool alive(Entity e) const {
        return e.index < generations_.size() && generations_[e.index] == e.generation &&
               live_[e.index];
    }
    std::size_t entity_count() const { return count_; }
    // Every live entity, in slot order.
    std::vector<Entity> entities() const;

    // Adds or replaces a component. The entity must be alive (a dead one ends the program).
    template <class T>
    T& insert(Entity e, T value) {
        if (!alive(e)) dead_entity(typeid(T).name());
        return storage<T>().put(e, std::move(value));
    }
    template <class T>
    T* get(Entity e) {
        auto* s = find_storage<T>();
        return s && alive(e) ? s->get(e) : nullptr;
    }
    template <class T>
    bool has(Entity e) {
        return get<T>(e) != nullptr;
    }
    template <class T>
    void remove(Entity e) {
        if (auto* s = find_storage<T>()) s->erase(e);
    }

    // Entities holding a T, in storage order (a copy: callers may spawn and despawn).
    template <class T>
    std::vector<Entity> with() {
        auto* s = find_storage<T>();
        return s ? s->entities : std::vector<Entity>{};
    }

    // The one entity holding a T, or none when there are zero or several.
    template <class T>
    std::optional<Entity> single() {
        auto* s = find_storage<T>();
        if (!s || s->entities.size() != 1) return std::nullopt;
        return s->entities.front();
    }

    // Calls f(entity, T&, Rest&...) for every entity that holds all the listed components.
    // The entity list is taken before the first call, so f may spawn and despawn; entities
    // despawned meanwhile are skipped.
    template <class T, class... Rest, class F>
    void each(F&& f) {
        for (Entity e : with<T>()) {
            T* first = get<T>(e);
            if (!first) continue;
            if constexpr (sizeof...(Rest) == 0) {
                f(e, *first);
            } else {
                auto rest = std::make_tuple(get<Rest>(e)...);
                if (!std::apply([](auto*... p) { return ((p != nullptr) && ...); }, rest)) continue;
                std::apply([&](auto*... p) { f(e, *first, *p...); }, rest);
            }
        }
    }

    // Parent of an entity, or an invalid id for a root.
    Entity parent(Entity e) {
        const Parent* p = get<Parent>(e);
        return p ? p->entity : Entity{};
    }

    // Resources: one value per type.
    template <class T>
    T& insert_resource(T value) {
        auto ptr = std::make_shared<T>(std::move(value));
        T& ref = *ptr;
        resources_[std::type_index(typeid(T))] = std::move(ptr);
        return ref;
    }
    template <class T>
    T* get_resource() {
        auto it = resources_.find(std::type_index(typeid(T)));
        return it == resources_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // The resource, which must exist (a missing one is a broken set-up and ends the program).
    template <class T>
    T& resource();
    template <class T>
    void remove_resource() {
        resources_.erase(std::type_index(typeid(T)));
    }

    // The asset store of T, created on first use.
    template <class T>
    Assets<T>& assets() {
        if (auto* a = get_resource<Assets<T>>()) return *a;
        return insert_resource(Assets<T>{});
    }

private:
    Entity allocate();
    [[noreturn]] static void missing_resource(const char* type);
    [[noreturn]] static void dead_entity(const char* type);

    template <class T>
    detail::Storage<T>* find_storage() {
        auto it = storages_.find(std::type_index(typeid(T)));
        return it == storages_.end() ? nullptr : static_cast<detail::Storage<T>*>(it->second.data.get());
    }
    template <class T>
    detail::Storage<T>& storage() {
        if (auto* s = find_storage<T>()) return *s;
        detail::AnyStorage any;
        any.data = std::make_shared<detail::Storage<T>>();
        any.erase = [](void* p, Entity e) { static_cast<detail::Storage<T>*>(p)->erase(e); };
        auto* raw = static_cast<detail::Storage<T>*>(any.data.get());
        storages_.emplace(std::type_index(typeid(T)), std::move(any));
        return *raw;
    }

    std::vector<std::uint32_t> generations_;
    std::vector<bool> live_;
    std::vector<std::uint32_t> free_;
    std::size_t count_ = 0;
    std::unordered_map<std::type_index, detail::AnyStorage> storages_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> resources_;
};

template <class T>
T& World::resource() {
    if (T* r = get_resource<T>()) return *r;
    missing_resource(typeid(T).name());
}

}  // namespace engine

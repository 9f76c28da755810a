// Inside the stand-in: the two function tables, with every slot of the
// published layout, and what their slots call into.
#pragma once

#include <cstdint>
#include <string>

namespace brivane::standin {

// Adds one line to the record.
void note(std::string line);

// The functions the panel uses, scripted and recorded with their arguments.
uint32_t device_for_role(int32_t role);
int32_t create_overlay(const char* key, const char* name, uint64_t* handle);
int32_t set_alpha(uint64_t handle, float alpha);
int32_t set_width(uint64_t handle, float width);
int32_t set_transform(uint64_t handle, uint32_t device, const float* matrix);
int32_t show(uint64_t handle);
int32_t hide(uint64_t handle);
int32_t set_raw(uint64_t handle, void* pixels, uint32_t width, uint32_t height, uint32_t depth);

// "FnTable:IVRSystem_026" and "FnTable:IVROverlay_028".
void* const* system_table();
void* const* overlay_table();

}  // namespace brivane::standin

/*
 * Instantiates SearchResponse's JSON entry points and reads a whole reply body into one.
 */
#include "search/search_response.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::search::SearchResponse)

namespace qel::search {

json::Result<SearchResponse> deserialize_search_response(std::string_view body) {
  return json::from_json<SearchResponse>(body);
}

}  // namespace qel::search

/*
 * Checks the defaults of a new scheduler registration and how a list of them is decoded onto a
 * list that already has entries. A decoded registration is matched to a held one by scheduler id,
 * and its fields are written into that object.
 */
#include <gtest/gtest.h>

#include "config/SchedulerRegistration.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/ContextList.h"

using namespace config_test;

TEST(SchedulerRegistrationTest, CreateNewGivesTheDefaults) {
  SchedulerRegistration* r = SchedulerRegistration::createNew();
  EXPECT_EQ(r->sub_type(), CV_SchedulerRegistrationType);
  EXPECT_STREQ(r->scheduler_id().c_str(), "");
  EXPECT_STREQ(r->scheduler_hostname().c_str(), "");
  EXPECT_EQ(r->scheduler_port(), 0);
  EXPECT_EQ(r->registration_time(), 0);
  EXPECT_EQ(r->event_queue_enabled, 1);
  EXPECT_EQ(r->further_word, 0);
  EXPECT_EQ(r->display_ref(), 0);
  delete r;
}

TEST(SchedulerRegistrationTest, ListsMatchRegistrationsByTheirSchedulerId) {
  ContextList<SchedulerRegistration> sent;
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  auto* r = new SchedulerRegistration;
  r->set_scheduler_id("ext1");
  r->set_scheduler_hostname("sched.example");
  r->set_scheduler_port(4567);
  r->set_registration_time(1700000000);
  sent.insert_last(r, c);
  std::string record = encode_element(&sent);

  ContextList<SchedulerRegistration> got;
  // Only the id is set, so the host name, port and time checked below can come only from the
  // record.
  auto* old = new SchedulerRegistration;
  old->set_scheduler_id("ext1");
  got.insert_last(old, c);
  auto s = decoder(record);
  Element* into = &got;
  ASSERT_TRUE(Element::route_decode(*s, into));
  ASSERT_EQ(got.size(), 1) << "the known registration is updated in place";
  // Comparing pointers shows that the object was kept, not replaced by an equal one; pointers held
  // elsewhere to a registration rely on this.
  EXPECT_EQ(got.first(), old);
  EXPECT_STREQ(old->scheduler_hostname().c_str(), "sched.example");
  EXPECT_EQ(old->scheduler_port(), 4567);
  EXPECT_EQ(old->registration_time(), 1700000000);
}
